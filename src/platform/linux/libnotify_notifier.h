#pragma once

#include <memory>

#include "core/runtime.h"
#include "platform/notifier.h"

namespace orevani::platform {

// Desktop notifications through libnotify. Shown from the runtime's blocking pool: a missing
// notification daemon must not hold up the caller.
class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  void show(const std::string& title, const std::string& body, const std::string& sound) override;

 private:
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace orevani::platform
