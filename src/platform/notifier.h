#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace orevani::platform {

// System notifications. Delivery is best effort: callers never learn whether it was shown.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Title and body are plain text, shown as written. `sound` names the notification sound
  // ("Default" for the system's usual one).
  virtual void show(const std::string& title, const std::string& body, const std::string& sound) = 0;
};

}  // namespace orevani::platform
