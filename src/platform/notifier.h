#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace orevani::platform {

// System notifications. Delivery is best effort: callers never learn whether it was shown.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // `sound` names the notification sound ("Default" for the system's usual one).
  virtual void show(const std::string& title, const std::string& body, const std::string& sound) = 0;
};

class FakeNotifier final : public Notifier {
 public:
  struct Shown {
    std::string title, body, sound;
  };
  void show(const std::string& title, const std::string& body, const std::string& sound) override {
    std::lock_guard lock(mutex_);
    shown_.push_back({title, body, sound});
  }
  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
};

}  // namespace orevani::platform
