// Process entry: prepares the environment, builds the manifest and hands the main thread to the
// window shell, whose ready event runs the start-up. Returns after the exit handling.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/app_context.h"
#include "app/command_list.h"
#include "app/environment.h"
#include "vad/ort_path.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "app/updates.h"
#include "audio/miniaudio_input.h"
#include "audio/sound_player.h"
#include "core/install_paths.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "core/memory.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/libsecret_store.h"
#include "platform/linux/linux_exec.h"
#include "platform/linux/linux_process_supervisor.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_global_shortcut.h"
#include "platform/linux/x11_key_tap.h"
#include "platform/linux/x11_keyboard.h"
#include "platform/linux/xdg_autostart.h"
#include "shell/app_manifest.h"
#include "shell/notice_dialog.h"
#include "shell/save_dialog.h"
#include "shell/shell.h"
#include "shell/web_engine_env.h"

// OpenBLAS starts its thread pool as soon as it is loaded, before main (and before anything here
// could set its thread count). Stopped at once, the pool starts again with the first
// multi-threaded product of a transcription, so an application waiting in the tray holds no
// idle math threads.
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

int main(int argc, char** argv) {
  using namespace orevani;
  std::vector<std::string> args(argv, argv + argc);
  if (blas_thread_shutdown_) blas_thread_shutdown_();
  // Most of our threads wait; an arena each would keep freed memory apart per thread.
  mallopt(M_ARENA_MAX, 2);
  shell::apply_web_engine_environment();

  prepare_ort_dylib_path();

  auto manifest = shell::build_app_manifest_on_large_stack();
  if (!manifest) {
    if (manifest.error() == "unable to create thread with 8MiB stack") {
      std::fprintf(stderr, "fatal: %s\n", manifest.error().c_str());
      std::abort();
    }
    std::fprintf(stderr, "error while running application: the application context failed during its creation: %s\n",
                 manifest.error().c_str());
    return 101;
  }

  AppContext ctx;
  ctx.config = read_environment();
  ctx.paths = std::make_shared<platform::Paths>();
  ctx.runtime = std::make_shared<Runtime>();
  ctx.autostart = std::make_shared<platform::XdgAutostart>();
  ctx.secrets = std::make_shared<platform::LibsecretStore>();
  auto dispatcher = make_dispatcher(ctx);

  shell::ShellOptions options;
  options.args = args;
  options.automation = ctx.config.automation;
  options.on_close_requested = on_window_close_requested;
  options.on_reopen = on_reopen;
  auto app = std::make_shared<shell::Shell>(ctx.runtime, *dispatcher, *manifest, options);
  ctx.events = app->event_sink();
  ctx.window_host = app;
  ctx.save_dialog = std::make_shared<shell::GtkSaveDialog>();
  // A portable install updates itself; an installed update restarts the process in place.
  if (auto root = install::root())
    ctx.updater_config = updater_config_for(manifest->config.updater, *root, ctx.version, ctx.config.updates);
  auto restart = std::make_shared<Restart>(std::make_shared<platform::LinuxExec>(), args,
                                           [host = app.get()] { host->request_exit(0); });
  ctx.restart = [restart](const std::filesystem::path& executable) { restart->request(executable); };

  int status = app->run([&]() -> TextResult<void> {
    // Logging starts with the first instance only: a second start just hands over and leaves.
    if (auto logs = ctx.paths->log_dir()) log::init(*logs);
    // Built only here, in the first instance: the clipboard and the hotkeys hold display connections.
    SetupPlatform platform;
    platform.audio_input = [] { return audio::make_miniaudio_input(); };
    platform.sound_player = [](std::shared_ptr<Clock> clock) { return audio::make_miniaudio_player(std::move(clock)); };
    platform.key_tap = [](std::shared_ptr<Clock> clock) {
      return std::make_shared<platform::X11KeyTap>(std::string(), std::move(clock));
    };
    platform.global_shortcut = [] { return std::make_shared<platform::X11GlobalShortcut>(); };
    platform.output_services = [](AppContext& c) {
      c.foreground = std::make_shared<platform::X11ForegroundWindow>();
      c.clipboard = std::make_shared<platform::X11Clipboard>();
      c.keyboard = std::make_shared<platform::X11Keyboard>();
      c.notifier = std::make_shared<platform::LibnotifyNotifier>(c.runtime);
    };
    platform.processes = [] { return std::make_shared<platform::LinuxProcessSupervisor>(); };
    platform.notice_dialog = [automated = options.automation](const std::string& title, const std::string& text) {
      shell::show_notice_dialog(title, text, automated);
    };
    auto started = run_setup(ctx, *app, args, platform);
    // What the start-up used and freed goes back to the system before the long wait in the tray.
    release_free_memory();
    return started;
  });
  if (!app->primary()) return status;

  // Every thread of ours is stopped in order, each step within its limit; the process then ends
  // by returning.
  on_exit(ctx);
  const auto restart_into = restart->requested();
  if (restart_into) log::info(log_target::kApp, "アップデート後のアプリケーションを起動します: {}", restart_into->string());
  log::detach_all();
  std::fflush(stdout);
  if (restart_into) {
    const std::string error = restart->exec(*restart_into);
    std::fprintf(stderr, "restart into %s failed: %s\n", restart_into->c_str(), error.c_str());
    status = 1;
  }
  return status;
}
