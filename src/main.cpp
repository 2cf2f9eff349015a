// Process entry. Until the window shell lands this runs the core's start-up and waits for a signal.
#include <csignal>
#include <cstdio>

#include "app/app_context.h"
#include "app/command_list.h"
#include "app/ort_path.h"
#include "core/logging.h"
#include "platform/linux/xdg_autostart.h"

int main() {
  using namespace orevani;
  prepare_ort_dylib_path();
  AppContext ctx;
  ctx.paths = std::make_shared<platform::Paths>();
  if (auto logs = ctx.paths->log_dir()) log::init(*logs);
  log::info("taliro_lib", "アプリケーションを起動しています");
  auto conn = db::open_database(ctx.paths->data_dir());
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().c_str());
    return 1;
  }
  ctx.database = std::make_unique<db::Database>(std::move(*conn));
  ctx.runtime = std::make_shared<Runtime>();
  ctx.events = std::make_shared<RecordingEventSink>();
  ctx.autostart = std::make_shared<platform::XdgAutostart>();
  ctx.local_server = std::make_shared<AbsentLocalServer>();
  auto dispatcher = make_dispatcher(ctx);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  log::info("taliro_lib", "アプリケーション終了処理が完了しました");
  return 0;
}
