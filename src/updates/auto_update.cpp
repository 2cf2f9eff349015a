#include "updates/updates.h"

#include <chrono>

#include "core/event_names.h"
#include "core/log_targets.h"
#include "core/logging.h"

namespace orevani::update {

namespace {
constexpr std::string_view kTarget = log_target::kApp;
}

void auto_update_task(const AutoUpdateDeps& deps) {
  deps.clock->sleep_for(std::chrono::seconds(5));
  log::info(kTarget, "自動アップデートチェックを開始します...");

  auto updater = Updater::create(deps.config);
  if (!updater) {
    log::warn(kTarget, "Updater取得失敗: {}", updater.error());
    return;
  }
  auto found = updater->check();
  if (!found) {
    log::warn(kTarget, "アップデートチェック失敗: {}", found.error());
    return;
  }
  if (!*found) {
    log::info(kTarget, "最新バージョンです。");
    return;
  }
  const UpdateDescriptor& update = **found;
  log::info(kTarget, "アップデート v{} をダウンロードしています...", update.version);

  auto package = updater->download(update, {}, [] { log::info(kTarget, "ダウンロード完了"); });
  if (!package) {
    log::error(kTarget, "ダウンロード失敗: {}", package.error());
    if (deps.notifier)
      deps.notifier->show("Orevani アップデート", "ダウンロードに失敗しました: " + package.error(), "Default");
    return;
  }
  log::info(kTarget, "v{} のダウンロード完了 ({} bytes)。ユーザー確認を待ちます", update.version, package->size());
  {
    auto lock = deps.slot->lock();
    deps.slot->update = PendingUpdate{update, std::move(*package)};
  }
  if (deps.events) deps.events->emit(event_names::kUpdateReady, Json(update.version));
}

}  // namespace orevani::update
