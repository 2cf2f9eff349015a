// Messages from a page: parsing an invoke message, routing plugin commands to the shell command
// table and the rest to the dispatcher off the main thread, and sending the reply back.
#include "core/logging.h"
#include "core/memory.h"
#include "shell/invoke_message.h"
#include "shell/shell_internal.h"

namespace orevani::shell {

void Shell::reply(const std::string& label, const Json& id, const ipc::CommandOutput& out) {
  deliver_reply(label, reply_script(id, out));
}

void Shell::deliver_reply(const std::string& label, const std::string& script) {
  Window* w = find(label);
  if (!w) return;
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Shell::handle_message(Window& w, RawInvoke raw) {
  // Decoding, the command body and the answer's text all run off this thread; only the handing
  // over of the answer (and shell commands, which are GTK work) comes back here.
  auto alive = alive_;
  std::string label = w.label;
  const bool large = raw.args_json && raw.args_json->size() >= kLargeMessageBytes;
  if (!large && raw.cmd && ipc::Dispatcher::is_polled(*raw.cmd) && reply_polled(w, raw)) return;
  auto task = [this, alive, label, large, raw = std::move(raw)]() mutable {
    const Json id = raw.id.value_or(Json());
    auto decoded = decode_invoke(std::move(raw));
    if (!decoded) {
      log::warn(kTarget, "message without an id from window '{}' ignored", label);
      return;
    }
    auto respond = [alive, label, id](ipc::CommandOutput out) {
      std::string script = reply_script(id, out);
      const bool large_answer = script.size() >= kLargeMessageBytes;
      out = {};
      post_to_main([alive, label, script = std::move(script), large_answer] {
        if (Shell* shell = alive->load()) shell->deliver_reply(label, script);
        if (large_answer) release_free_memory();
      });
    };
    if (!decoded->args) {
      log::warn(kTarget, "{}", decoded->args.error());
      respond(std::unexpected(decoded->args.error()));
      return;
    }
    const std::string cmd = std::move(decoded->cmd);
    Json args = std::move(*decoded->args);
    if (cmd.starts_with("plugin:")) {
      post_to_main([alive, label, id, cmd, args = std::move(args)] {
        if (Shell* shell = alive->load()) shell->handle_plugin_message(label, id, cmd, args);
      });
      return;
    }
    if (!dispatcher_.invoke(cmd, args, respond)) respond(std::unexpected(ipc::Dispatcher::not_found_text(cmd)));
    args = Json();
    if (large) release_free_memory();
  };
  // Messages have workers of their own: however many commands are busy or waiting elsewhere,
  // the next message is read at once.
  if (runtime_) runtime_->spawn_message(std::move(task));
  else task();
}

// A small message naming a polled command is answered here, on the main thread: the call and its
// answer cost no thread hop. False when it is not for that path (it then takes the usual one).
bool Shell::reply_polled(Window& w, RawInvoke& raw) {
  if (!raw.id || raw.unreadable) return false;
  const Json id = *raw.id;
  const std::string label = w.label;
  auto decoded = decode_invoke(std::move(raw));
  if (!decoded) return true;
  reply(label, id, decoded->args ? answer_polled(decoded->cmd, *decoded->args) : std::unexpected(decoded->args.error()));
  return true;
}

ipc::CommandOutput Shell::answer_polled(const std::string& cmd, const Json& args) {
  ipc::CommandOutput answer = std::unexpected(ipc::Dispatcher::not_found_text(cmd));
  // Command bodies answer before they return.
  dispatcher_.answer_polled(cmd, args, [&answer](ipc::CommandOutput out) { answer = std::move(out); });
  return answer;
}

void Shell::handle_plugin_message(const std::string& label, const Json& id, const std::string& cmd, const Json& args) {
  Window* w = find(label);
  if (!w) return;
  const char* uri = webkit_web_view_get_uri(w->view);
  const bool local = uri && is_app_uri(uri);
  if (auto allowed = manifest_.capability.check(cmd, w->label, local); !allowed) {
    reply(w->label, id, std::unexpected(allowed.error()));
    return;
  }
  handle_shell_command(*w, id, cmd, args);
}

}  // namespace orevani::shell
