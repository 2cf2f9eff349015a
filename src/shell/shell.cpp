#include "shell/shell.h"

#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/install_paths.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "shell/shell_internal.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace orevani::shell {

namespace {
struct Posted {
  std::function<void()> fn;
};

// GLib hands a posted task to the main thread under its own lock, which ThreadSanitizer cannot
// see: the hand-over is told to it, so the task's captures are not taken for a race.
void handed_over(Posted* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(p);
#else
  (void)p;
#endif
}
void taken_over(Posted* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(p);
#else
  (void)p;
#endif
}

gboolean run_posted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  taken_over(p);
  try {
    p->fn();
  } catch (const std::exception& e) {
    log::error(kTarget, "main-thread task failed: {}", e.what());
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  taken_over(p);
  delete p;
}

class ShellEventSink final : public EventSink {
 public:
  explicit ShellEventSink(std::shared_ptr<std::atomic<Shell*>> alive) : alive_(std::move(alive)) {}
  bool emit(std::string_view event, const Json& payload) override {
    if (!alive_->load()) return false;
    post_to_main([alive = alive_, event = std::string(event), payload] {
      if (Shell* shell = alive->load()) shell->dispatch_event(event, payload);
    });
    return true;
  }

 private:
  std::shared_ptr<std::atomic<Shell*>> alive_;
};
}  // namespace

bool require_main_thread(const char* what) {
  if (on_main_thread()) return true;
  static const bool strict = [] {
    const char* v = std::getenv("OREVANI_STRICT_MAIN_THREAD");
    return v && std::strcmp(v, "1") == 0;
  }();
  log::error(kTarget, "{} was called off the main thread", what);
  if (strict) {
    std::fprintf(stderr, "fatal: %s was called off the main thread\n", what);
    std::fflush(stderr);
    std::abort();
  }
  return false;
}

void post_to_main(std::function<void()> fn) {
  auto* p = new Posted{std::move(fn)};
  handed_over(p);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, p, delete_posted);
}

Shell::Shell(std::shared_ptr<Runtime> runtime, ipc::Dispatcher& dispatcher, const AppManifest& manifest,
             ShellOptions options)
    : runtime_(std::move(runtime)),
      dispatcher_(dispatcher),
      manifest_(manifest),
      options_(std::move(options)),
      alive_(std::make_shared<std::atomic<Shell*>>(this)) {}

Shell::~Shell() {
  alive_->store(nullptr);
  if (app_) g_object_unref(app_);
}

std::shared_ptr<EventSink> Shell::event_sink() { return std::make_shared<ShellEventSink>(alive_); }

int Shell::run(std::function<TextResult<void>()> on_ready) {
  on_ready_ = std::move(on_ready);
  app_ = gtk_application_new(manifest_.config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(ShellCallbacks::on_activate), this);
  g_unix_signal_add(SIGTERM, ShellCallbacks::on_signal, this);
  g_unix_signal_add(SIGINT, ShellCallbacks::on_signal, this);
  // Our own arguments ("--autostarted", and whatever a WebDriver adds) are not GApplication options.
  char* argv[] = {const_cast<char*>(options_.args.empty() ? "orevani" : options_.args[0].c_str()), nullptr};
  const int status = g_application_run(G_APPLICATION(app_), 1, argv);
  return status != 0 ? status : exit_status_;
}

void Shell::quit() {
  if (app_) g_application_quit(G_APPLICATION(app_));
}

void Shell::on_activate() {
  if (ready_ran_) {
    if (options_.on_reopen) options_.on_reopen(*this);
    return;
  }
  ready_ran_ = true;
  g_application_hold(G_APPLICATION(app_));
  if (on_ready_) {
    if (auto r = on_ready_(); !r) {
      log::error(log_target::kApp, "error while running application: {}", r.error());
      std::fprintf(stderr, "error while running application: %s\n", r.error().c_str());
      std::fflush(stderr);
      show_fatal_error(r.error(), options_.automation);
      // The event loop ends at once; main runs the exit handling and returns this status.
      exit_status_ = 1;
      g_application_release(G_APPLICATION(app_));
      quit();
    }
  }
}

void Shell::set_activation_policy(platform::ActivationPolicy) {
  // X11 has no per-application task-switcher entry to drop; the hidden window is already gone from it.
}

TextResult<std::filesystem::path> Shell::resource_path(std::string_view relative) {
  auto root = install::root();
  if (!root) return std::unexpected(root.error());
  return install::resource(*root, relative);
}

void Shell::dispatch_event(std::string_view event, const Json& payload, std::string_view only_label) {
  if (!require_main_thread("Shell::dispatch_event")) return;
  std::string script = fmt::format("window.__OREVANI__ && window.__OREVANI__.__dispatch({});",
                                   js_literal(Json{{"event", event}, {"payload", payload}}));
  for (const auto& [label, w] : windows_) {
    if (!only_label.empty() && label != only_label) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace orevani::shell
