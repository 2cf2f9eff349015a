#include "app/shutdown.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/logging.h"

namespace orevani {

void on_window_close_requested(platform::WindowHost& host, std::string_view label) {
  log::info("taliro_lib", "ウィンドウ '{}' の閉じるボタンが押されました（非表示にします）", label);
  if (label == "main") host.hide_main_window();
  else host.hide_window(label);
}

void on_reopen(platform::WindowHost& host) { host.show_main_window(); }

bool stop_local_server_with_timeout(const std::shared_ptr<LocalServer>& server, Clock& clock, Clock::Duration limit) {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  if (server) {
    std::thread([server, state] {
      set_thread_name("server-stop");
      server->stop_server();
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } else {
    state->done = true;
  }
  std::unique_lock lock(state->mutex);
  if (clock.wait_for(lock, state->cv, limit, [&] { return state->done; })) return true;
  log::warn("taliro_lib", "Ollamaサーバーのシャットダウンがタイムアウト（10秒）しました");
  return false;
}

void on_exit(AppContext& ctx) {
  stop_local_server_with_timeout(ctx.local_server, *ctx.clock);
  log::info("taliro_lib", "アプリケーション終了処理が完了しました");
}

}  // namespace orevani
