#include "ipc/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include <fmt/format.h>

namespace orevani::ipc {
namespace {

// A string argument echoed in an error text, cut so a huge value never comes back whole.
std::string quoted_echo(const Json& v) { return json_text(Json(echo_value(v.get_ref<const std::string&>()))); }

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return fmt::format("string {}", quoted_echo(v));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string expected_name(const TypeDesc& t) {
  switch (t.kind) {
    case TypeDesc::Kind::Primitive:
      switch (t.prim) {
        case Prim::Text: return "a string";
        case Prim::Bool: return "a boolean";
        case Prim::I32: return "i32";
        case Prim::U32: return "u32";
        case Prim::U64: return "u64";
        case Prim::F64: return "f64";
      }
      return "a value";
    case TypeDesc::Kind::List: return "a sequence";
    case TypeDesc::Kind::Map: return "a map";
    case TypeDesc::Kind::Nullable: return expected_name(t.inner.front());
    case TypeDesc::Kind::Tuple: return "unit";
    case TypeDesc::Kind::Reference: return t.decl->is_enum ? "a variant name" : "struct " + t.decl->name;
  }
  return "a value";
}

std::unexpected<std::string> type_error(const TypeDesc& t, const Json& v) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(v), expected_name(t)));
}

std::expected<Json, std::string> decode_integer(const TypeDesc& t, const Json& v) {
  if (!v.is_number_integer()) return type_error(t, v);
  const bool neg = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
  const std::int64_t sv = neg ? v.get<std::int64_t>() : 0;
  const std::uint64_t uv = neg ? 0 : v.get<std::uint64_t>();
  bool ok = false;
  switch (t.prim) {
    case Prim::I32: ok = neg ? sv >= INT32_MIN : uv <= INT32_MAX; break;
    case Prim::U32: ok = !neg && uv <= UINT32_MAX; break;
    case Prim::U64: ok = !neg; break;
    default: break;
  }
  if (!ok) return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(v), expected_name(t)));
  return v;
}

}  // namespace

std::expected<Json, std::string> decode_value(const TypeDesc& t, const Json& v) {
  switch (t.kind) {
    case TypeDesc::Kind::Primitive:
      if (t.prim == Prim::Text) return v.is_string() ? std::expected<Json, std::string>(v) : type_error(t, v);
      if (t.prim == Prim::Bool) return v.is_boolean() ? std::expected<Json, std::string>(v) : type_error(t, v);
      if (t.prim == Prim::F64) return v.is_number() ? std::expected<Json, std::string>(v) : type_error(t, v);
      return decode_integer(t, v);
    case TypeDesc::Kind::Nullable:
      if (v.is_null()) return Json();
      return decode_value(t.inner.front(), v);
    case TypeDesc::Kind::List: {
      if (!v.is_array()) return type_error(t, v);
      Json out = Json::array();
      for (const auto& e : v) {
        auto d = decode_value(t.inner.front(), e);
        if (!d) return d;
        out.push_back(std::move(*d));
      }
      return out;
    }
    case TypeDesc::Kind::Map: {
      if (!v.is_object()) return type_error(t, v);
      Json out = Json::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto d = decode_value(t.inner[1], it.value());
        if (!d) return d;
        out[it.key()] = std::move(*d);
      }
      return out;
    }
    case TypeDesc::Kind::Tuple:
      return v.is_null() ? std::expected<Json, std::string>(Json()) : type_error(t, v);
    case TypeDesc::Kind::Reference: {
      const TypeDecl& d = *t.decl;
      if (d.is_enum) {
        if (!v.is_string()) return type_error(t, v);
        for (const auto& var : d.variants)
          if (var.name == v.get<std::string>()) return v;
        std::string names;
        for (const auto& var : d.variants) names += (names.empty() ? "`" : ", `") + var.name + "`";
        return std::unexpected(fmt::format("unknown variant {}, expected one of {}", quoted_echo(v), names));
      }
      if (!v.is_object()) return type_error(t, v);
      Json out = Json::object();
      for (const auto& f : d.fields) {
        auto it = v.find(f.name);
        if (it == v.end()) {
          // An absent member is only allowed where null is.
          if (f.type.kind == TypeDesc::Kind::Nullable) {
            out[f.name] = nullptr;
            continue;
          }
          return std::unexpected(fmt::format("missing field `{}`", f.name));
        }
        auto fd = decode_value(f.type, *it);
        if (!fd) return fd;
        out[f.name] = std::move(*fd);
      }
      return out;
    }
  }
  return type_error(t, v);
}

Dispatcher::Dispatcher(AppContext& ctx, std::vector<CommandSpec> specs, Spawner spawn, SharedCheck has_shared,
                       Spawner spawn_waiting)
    : ctx_(ctx),
      spawn_(std::move(spawn)),
      spawn_waiting_(spawn_waiting ? std::move(spawn_waiting) : spawn_),
      has_shared_(std::move(has_shared)) {
  for (auto& s : specs) {
    std::string name = s.name;
    entries_.emplace(std::move(name), std::move(s));
  }
}

std::string Dispatcher::not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", echo_value(name));
}

std::string Dispatcher::not_yet_available_text(std::string_view name) {
  return fmt::format("Command {} is not available yet", name);
}

bool Dispatcher::invoke(std::string_view name, const Json& args, Responder respond) {
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return false;
  const CommandSpec& entry = it->second;
  if (!entry.body) {
    respond(std::unexpected(not_yet_available_text(entry.name)));
    return true;
  }
  // A waiting command leaves the calling thread at once, inline ones included: that thread reads
  // the pages' messages.
  if (entry.is_async || entry.waits) {
    const Spawner& spawn = entry.waits ? spawn_waiting_ : spawn_;
    spawn([this, &entry, args, respond = std::move(respond)] { run(entry, args, respond); });
  } else {
    run(entry, args, respond);
  }
  return true;
}

bool Dispatcher::is_polled(std::string_view name) { return std::ranges::find(kPolledCommands, name) != kPolledCommands.end(); }

bool Dispatcher::answer_polled(std::string_view name, const Json& args, const Responder& respond) {
  if (!is_polled(name)) return false;
  auto it = entries_.find(std::string(name));
  if (it == entries_.end() || !it->second.body) return false;
  run(it->second, args, respond);
  return true;
}

void Dispatcher::run(const CommandSpec& desc, const Json& args, const Responder& respond) {
  for (const auto& shared : desc.shared) {
    if (has_shared_ && !has_shared_(shared.type)) {
      respond(std::unexpected(fmt::format("shared object `{}` for parameter `{}` of command `{}` is not available",
                                          shared.type, shared.param, desc.name)));
      return;
    }
  }
  std::vector<Json> values;
  values.reserve(desc.args.size());
  for (const auto& [param, type] : desc.args) {
    const std::string key = camel_case(param);
    const Json* value = args.is_object() && args.contains(key) ? &args[key] : nullptr;
    if (!value) {
      respond(std::unexpected(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                          desc.name, desc.name, key)));
      return;
    }
    auto decoded = decode_value(type, *value);
    if (!decoded) {
      respond(std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, desc.name, decoded.error())));
      return;
    }
    values.push_back(std::move(*decoded));
  }
  // One answer per call, whoever gives it: the body by returning, or later through defer().
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Responder answer = [answered, kind = desc.result, respond](CommandOutput out) {
    if (answered->exchange(true)) return;
    if (kind == ResultKind::None && out) out = Json();
    respond(std::move(out));
  };
  const CommandArgs call(std::move(values), answer);
  CommandOutput out;
  try {
    out = desc.body(ctx_, call);
    if (call.deferred()) return;
  } catch (const std::exception& e) {
    // A failing body answers its call instead of leaving the page waiting.
    out = std::unexpected(fmt::format("command {} failed: {}", desc.name, e.what()));
  }
  answer(std::move(out));
}

}  // namespace orevani::ipc
