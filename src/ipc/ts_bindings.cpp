#include "ipc/ts_bindings.h"

#include <fmt/format.h>

#include "ipc/record_types.h"
#include "ipc/shell_commands.h"
#include "models/settings.h"

namespace orevani::ipc {
namespace {

std::string ts_type(const TypeDesc& t) {
  switch (t.kind) {
    case TypeDesc::Kind::Primitive:
      switch (t.prim) {
        case Prim::Text: return "string";
        case Prim::Bool: return "boolean";
        default: return "number";
      }
    case TypeDesc::Kind::List: {
      const auto inner = ts_type(t.inner.front());
      return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
    }
    case TypeDesc::Kind::Map: return "{ [key in string]: " + ts_type(t.inner[1]) + " }";
    case TypeDesc::Kind::Nullable: return ts_type(t.inner.front()) + " | null";
    case TypeDesc::Kind::Tuple: return "null";
    case TypeDesc::Kind::Reference: return t.decl->name;
  }
  return "unknown";
}

// A JSDoc block from stored doc text (lines keep their leading blank).
std::string jsdoc(const std::string& docs, const std::string& indent) {
  if (docs.empty()) return {};
  std::string out = indent + "/**\n";
  std::size_t start = 0;
  while (true) {
    const auto end = docs.find('\n', start);
    std::string line = docs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Keep comment terminators out of the generated file.
    for (std::size_t p; (p = line.find("*/")) != std::string::npos;) line.replace(p, 2, "*\\/");
    out += indent + " *" + line + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out + indent + " */\n";
}

// What the page hands `update_setting` for a key of this kind (sent as its JSON text).
std::string setting_value_type(SettingKind kind) {
  switch (kind) {
    case SettingKind::Text: return "string";
    case SettingKind::Bool: return "boolean";
    case SettingKind::OptText: return "string | null";
    case SettingKind::U32: return "number";
    case SettingKind::Raw: return "string[]";
    case SettingKind::Choice: return "string";
  }
  return "unknown";
}

}  // namespace

std::string generate_typescript(const std::vector<CommandSpec>& commands, const std::vector<EventSpec>& events,
                                const RecordTypeTable& types) {
  std::string out;
  out += "// Generated from the core's command and event tables by tools/gen_bindings. Do not edit by hand.\n";
  out += "/* eslint-disable */\n\n";
  out += "import { invoke } from \"../bridge\";\n\n";
  out += "export type CommandResult<T> = { status: \"ok\"; data: T } | { status: \"error\"; error: string };\n\n";

  for (const auto& [key, entry] : types) {
    if (!entry) continue;
    const auto& desc = *entry;
    out += jsdoc(desc.docs, "");
    if (desc.is_enum) {
      out += "export type " + desc.name + " =\n";
      for (std::size_t i = 0; i < desc.variants.size(); ++i) {
        out += jsdoc(desc.variants[i].docs, "  ");
        out += "  | \"" + desc.variants[i].name + "\"" + (i + 1 == desc.variants.size() ? ";\n" : "\n");
      }
    } else {
      out += "export type " + desc.name + " = {\n";
      for (const auto& f : desc.fields) {
        out += jsdoc(f.docs, "  ");
        out += "  " + f.name + ": " + ts_type(f.type) + ";\n";
      }
      out += "};\n";
    }
    out += "\n";
  }

  out += "/** The value `updateSetting` takes for each key; the record keeps the list kinds as their JSON text. */\n";
  out += "export type SettingValues = {\n";
  for (const auto& f : setting_fields()) out += fmt::format("  {}: {};\n", f.key, setting_value_type(f.kind));
  out += "};\n\n";

  out += "/** Every event a page hears, by name, with its payload. */\n";
  out += "export type EventPayloads = {\n";
  for (const auto& e : events) {
    out += jsdoc(e.docs, "  ");
    out += fmt::format("  \"{}\": {};\n", e.name, ts_type(e.payload));
  }
  out += "};\n\n";
  out += "export type EventName = keyof EventPayloads;\n\n";

  out += "export const commands = {\n";
  for (const auto& c : commands) {
    std::string params, keys;
    for (const auto& [name, type] : c.args) {
      const auto key = camel_case(name);
      params += (params.empty() ? "" : ", ") + key + ": " + ts_type(type);
      keys += (keys.empty() ? "" : ", ") + key;
    }
    const std::string call = fmt::format("invoke(\"{}\", {{{}}})", c.name, keys.empty() ? "" : " " + keys + " ");
    out += jsdoc(c.docs, "  ");
    switch (c.result) {
      case ResultKind::Fallible:
        out += fmt::format("  async {}({}): Promise<CommandResult<{}>> {{\n", camel_case(c.name), params, ts_type(c.ok));
        out += "    try {\n";
        out += fmt::format("      return {{ status: \"ok\", data: await {} }};\n", call);
        out += "    } catch (e) {\n";
        out += "      if (e instanceof Error) throw e;\n";
        out += "      return { status: \"error\", error: e as string };\n";
        out += "    }\n";
        out += "  },\n";
        break;
      case ResultKind::Plain:
        out += fmt::format("  async {}({}): Promise<{}> {{\n", camel_case(c.name), params, ts_type(c.ok));
        out += fmt::format("    return await {};\n", call);
        out += "  },\n";
        break;
      case ResultKind::None:
        out += fmt::format("  async {}({}): Promise<void> {{\n", camel_case(c.name), params);
        out += fmt::format("    await {};\n", call);
        out += "  },\n";
        break;
    }
  }
  out += "};\n\n";

  // The names alone: the fake bridge of the page tests answers only these.
  out += "/** Every command of the core's table, by name. */\n";
  out += "export const COMMAND_NAMES = [\n";
  for (const auto& c : commands) out += "  \"" + c.name + "\",\n";
  out += "] as const;\n\n";
  out += "/** The shell's own commands. */\n";
  out += "export const SHELL_COMMAND_NAMES = [\n";
  for (const auto& name : shell_command_names()) out += "  \"" + name + "\",\n";
  out += "] as const;\n\n";
  out += "/** The settings record as the core creates it, before anything is stored. */\n";
  out += "export const DEFAULT_SETTINGS: Settings = " + to_json(default_settings()).dump(2) + ";\n\n";
  out += "export type CommandName = (typeof COMMAND_NAMES)[number];\n";
  out += "export type ShellCommandName = (typeof SHELL_COMMAND_NAMES)[number];\n";
  return out;
}

std::string generate_bindings() {
  RecordTypeTable table;
  const auto commands = build_command_registry(table);
  const auto events = build_event_registry(table);
  // The page names the keys even where no event carries one.
  register_record_type(table, types::setting_key());
  return generate_typescript(commands, events, table);
}

}  // namespace orevani::ipc
