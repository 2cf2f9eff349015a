// Messages from a page: parsing an invoke message, routing plugin commands to the shell command
// table and the rest to the dispatcher off the main thread, and sending the reply back.
#include <thread>

#include "core/logging.h"
#include "shell/shell_internal.h"

namespace orevani::shell {

void Shell::reply(const std::string& label, const Json& id, const ipc::CommandOutput& out) {
  Window* w = find(label);
  if (!w) return;
  Json message = out ? Json{{"id", id}, {"ok", *out}} : Json{{"id", id}, {"error", out.error()}};
  std::string script = fmt::format("window.__OREVANI__ && window.__OREVANI__.__reply({});", js_literal(message));
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Shell::handle_message(Window& w, const std::string& json_text) {
  Json message = Json::parse(json_text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("id")) {
    log::warn(kTarget, "malformed message from window '{}' ignored", w.label);
    return;
  }
  Json id = message["id"];
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    reply(w.label, id, std::unexpected(std::string("invalid invoke message: missing command name")));
    return;
  }
  std::string cmd = message["cmd"].get<std::string>();
  Json args = message.contains("args") ? message["args"] : Json::object();

  if (cmd.starts_with("plugin:")) {
    const char* uri = webkit_web_view_get_uri(w.view);
    bool local = uri && is_app_uri(uri);
    if (auto allowed = manifest_.capability.check(cmd, w.label, local); !allowed) {
      reply(w.label, id, std::unexpected(allowed.error()));
      return;
    }
    handle_shell_command(w, id, cmd, args);
    return;
  }

  // Command bodies never run on this thread: a body waiting on the database or an engine must not
  // freeze the windows. The answer comes back here.
  auto alive = alive_;
  std::string label = w.label;
  ipc::Responder respond = [alive, label, id](ipc::CommandOutput out) {
    post_to_main([alive, label, id, out = std::move(out)] {
      if (Shell* shell = alive->load()) shell->reply(label, id, out);
    });
  };
  auto task = [this, cmd, args, respond]() mutable {
    if (!dispatcher_.invoke(cmd, args, respond)) respond(std::unexpected(ipc::Dispatcher::not_found_text(cmd)));
  };
  if (ctx_.runtime) ctx_.runtime->spawn(std::move(task));
  else std::thread(std::move(task)).detach();
}

}  // namespace orevani::shell
