#include "commands/update_commands.h"

#include <chrono>

#include "commands/app_context.h"
#include "core/log_targets.h"
#include "core/logging.h"

namespace orevani::commands {

namespace {
constexpr std::string_view kTarget = log_target::kApp;
constexpr Clock::Duration kIdlePoll = std::chrono::milliseconds(200);
// Longer than the longest recording (6 minutes) and its processing with every step's own limit.
constexpr auto kIdleLimit = std::chrono::minutes(30);

// A restart in the middle of a dictation would lose it: the recording and its processing end first.
// One still running past the limit is stuck, and the restart goes ahead: the new version is
// installed and the slot empty, so giving up would leave the old version running with nothing
// left to apply.
void wait_until_idle(AppContext& ctx) {
  if (!ctx.coordinator) return;
  const Clock::TimePoint deadline = ctx.clock->now() + kIdleLimit;
  bool told = false;
  while (ctx.coordinator->read_state() != RecordingState::Idle) {
    if (ctx.clock->now() >= deadline) {
      log::warn(kTarget, "録音処理が{}分以内に終わらないため、待たずに再起動します", kIdleLimit.count());
      return;
    }
    if (!told) log::info(kTarget, "録音処理の完了を待ってから再起動します");
    told = true;
    ctx.clock->sleep_for(kIdlePoll);
  }
}
}  // namespace

ipc::CommandOutput apply_update(AppContext& ctx, const ipc::CommandArgs&) {
  // Held through the installation: a second call waits here and then finds the slot empty.
  auto lock = ctx.pending_update->lock();
  std::optional<update::PendingUpdate> taken = std::move(ctx.pending_update->update);
  ctx.pending_update->update.reset();
  if (!taken) return std::unexpected(std::string("適用可能なアップデートがありません"));

  if (!ctx.updater_config) return std::unexpected(std::string("インストール失敗: this install is not updated by the application"));
  auto updater = update::Updater::create(*ctx.updater_config);
  if (!updater) return std::unexpected("インストール失敗: " + updater.error());
  auto executable = updater->install(taken->descriptor, taken->package);
  if (!executable) return std::unexpected("インストール失敗: " + executable.error());
  log::info(kTarget, "v{} をインストールしました。アプリケーションを再起動します", taken->descriptor.version);
  taken.reset();

  wait_until_idle(ctx);
  if (ctx.restart) ctx.restart(*executable);
  return Json();
}

}  // namespace orevani::commands
