#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace orevani::platform {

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
