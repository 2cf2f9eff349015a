#include "shell/invoke_message.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "core/text.h"

namespace orevani::shell {

namespace {

std::string invalid_args(std::string_view cmd, std::string_view why) {
  return fmt::format("invalid args for command `{}`: {}", echo_value(cmd), why);
}

// How deep the arrays and objects of a JSON text nest, counted outside its strings, without
// building anything: a tree too deep to build or walk safely is refused before it exists.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{': deepest = std::max(deepest, ++depth); break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

}  // namespace

std::optional<DecodedInvoke> decode_invoke(RawInvoke raw) {
  if (!raw.id) return std::nullopt;
  if (!raw.cmd || raw.cmd->empty())
    return DecodedInvoke{{}, std::unexpected(std::string(kMissingCommandName))};
  DecodedInvoke out{std::move(*raw.cmd), Json::object()};
  if (raw.unreadable) {
    out.args = std::unexpected(invalid_args(out.cmd, *raw.unreadable));
    return out;
  }
  if (!raw.args_json) return out;
  if (raw.declared_size > kMaxMessageChars || raw.args_json->size() > 3 * kMaxMessageChars) {
    out.args = std::unexpected(invalid_args(out.cmd, "the message is larger than the limit of 64 MiB"));
    return out;
  }
  if (nesting_depth(*raw.args_json) > kMaxNesting) {
    out.args = std::unexpected(invalid_args(out.cmd, fmt::format("the arguments nest deeper than {} levels", kMaxNesting)));
    return out;
  }
  try {
    out.args = Json::parse(*raw.args_json);
  } catch (const Json::parse_error& e) {
    // The byte only: the parser's own text quotes the input, which may hold a secret.
    out.args = std::unexpected(invalid_args(out.cmd, fmt::format("unreadable JSON text at byte {}", e.byte)));
  }
  raw.args_json.reset();
  return out;
}

std::string reply_message(const Json& id, const ipc::CommandOutput& out) {
  const Json message = out ? Json{{"id", id}, {"ok", *out}} : Json{{"id", id}, {"error", out.error()}};
  return message.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string reply_script(const Json& id, const ipc::CommandOutput& out) {
  return fmt::format("window.__OREVANI__ && window.__OREVANI__.__reply({});", reply_message(id, out));
}

}  // namespace orevani::shell
