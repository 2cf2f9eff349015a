#include "app/shutdown.h"

#include "core/log_targets.h"
#include "core/logging.h"
#include "core/service_thread.h"
#include "shortcut/event_tap_listener.h"

namespace orevani {
namespace {

constexpr std::string_view kTarget = log_target::kApp;
constexpr Clock::Duration kListenerLimit = std::chrono::seconds(2);
constexpr Clock::Duration kThreadLimit = std::chrono::seconds(10);
// The runtime stops its four pools in two rounds (message, waiting and async side by side, then
// blocking), each within the pools' own limit.
constexpr Clock::Duration kRuntimeLimit = 2 * ThreadPool::kShutdownLimit + std::chrono::seconds(1);

// A start still waiting or running would bring the server back after the stop: the switches'
// requests are dropped and the manager closed first, so no caller (a switch, the start-up task, a
// dictation's translation, a download or a pull) starts one after it.
ShutdownStep local_server_step(std::shared_ptr<LocalLlmServer> server, std::shared_ptr<LocalLlmWantedState> wanted,
                               Clock::Duration limit) {
  return {"local-server", limit,
          [server = std::move(server), wanted = std::move(wanted)] {
            if (wanted) wanted->close();
            server->close();
            server->stop_server();
          },
          "Ollamaサーバーのシャットダウンがタイムアウト（10秒）しました"};
}

}  // namespace

void on_window_close_requested(platform::WindowHost& host, std::string_view label) {
  log::info(kTarget, "ウィンドウ '{}' の閉じるボタンが押されました（非表示にします）", label);
  if (label == "main") host.hide_main_window();
  else host.hide_window(label);
}

void on_reopen(platform::WindowHost& host) { host.show_main_window(); }

std::vector<std::string> run_shutdown_steps(const std::vector<ShutdownStep>& steps, Clock& clock) {
  std::vector<std::string> overrun;
  for (const auto& step : steps) {
    auto thread = ServiceThread::start("exit-" + step.name, [run = step.run](std::stop_token) { run(); });
    if (thread && thread->stop(step.limit, &clock)) continue;
    if (!thread) log::warn(kTarget, "終了処理 '{}' を開始できません: {}", step.name, thread.error());
    else if (!step.overrun_text.empty()) log::warn(kTarget, "{}", step.overrun_text);
    else log::warn(kTarget, "終了処理 '{}' が{}ms以内に終わりませんでした", step.name, step.limit.count());
    overrun.push_back(step.name);
  }
  return overrun;
}

bool stop_local_server_with_timeout(const std::shared_ptr<LocalLlmServer>& server, Clock& clock, Clock::Duration limit) {
  if (!server) return true;
  return run_shutdown_steps({local_server_step(server, nullptr, limit)}, clock).empty();
}

std::vector<ShutdownStep> shutdown_steps(AppContext& ctx) {
  std::vector<ShutdownStep> steps;
  if (auto listener = ctx.event_tap_listener) steps.push_back({"event-tap", kListenerLimit, [listener] { listener->stop(); }, {}});
  if (auto coordinator = ctx.coordinator)
    steps.push_back({"coordinator", kThreadLimit, [coordinator] { coordinator->stop(kThreadLimit); }, {}});
  if (auto capture = ctx.capture)
    steps.push_back({"audio-capture", kThreadLimit, [capture] { capture->stop(kThreadLimit); }, {}});
  if (ctx.local_server)
    steps.push_back(local_server_step(ctx.local_server, ctx.local_server_wanted, std::chrono::seconds(10)));
  if (auto engine = ctx.offline_engine) steps.push_back({"offline-engine", kThreadLimit, [engine] { engine->stop_watcher(); }, {}});
  if (auto runtime = ctx.runtime) steps.push_back({"runtime", kRuntimeLimit, [runtime] { runtime->shutdown(); }, {}});
  return steps;
}

void on_exit(AppContext& ctx) {
  run_shutdown_steps(shutdown_steps(ctx), *ctx.clock);
  log::info(kTarget, "アプリケーション終了処理が完了しました");
}

}  // namespace orevani
