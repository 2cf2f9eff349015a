#pragma once

#include "platform/notifier.h"

namespace orevani::platform {

// Desktop notifications through libnotify. Shown from a short-lived thread: a missing
// notification daemon must not hold up the caller.
class LibnotifyNotifier final : public Notifier {
 public:
  void show(const std::string& title, const std::string& body, const std::string& sound) override;
};

}  // namespace orevani::platform
