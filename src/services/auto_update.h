#pragma once

#include <memory>

#include "core/clock.h"
#include "core/events.h"
#include "platform/notifier.h"
#include "services/updater.h"

namespace orevani::update {

struct AutoUpdateDeps {
  UpdaterConfig config;
  std::shared_ptr<PendingUpdateSlot> slot;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<platform::Notifier> notifier;  // none: the failure is only logged
  std::shared_ptr<Clock> clock;
};

// The one update check of a start: waits 5 seconds, checks, downloads and verifies a newer
// version, keeps it in the slot and announces `update-ready`. Reports only through logs, the
// slot, the event and a notification when the download or its signature fails.
void auto_update_task(const AutoUpdateDeps& deps);

}  // namespace orevani::update
