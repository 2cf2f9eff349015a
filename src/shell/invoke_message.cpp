#include "shell/invoke_message.h"

#include <fmt/format.h>

namespace orevani::shell {

namespace {

std::string invalid_args(std::string_view cmd, std::string_view why) {
  return fmt::format("invalid args for command `{}`: {}", cmd, why);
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
