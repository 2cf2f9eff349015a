#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foreground_window.h"

namespace orevani::platform {

// Scripted answers for tests.
class FakeForegroundWindow final : public ForegroundWindow {
 public:
  std::optional<std::string> process_name() override {
    std::lock_guard lock(mutex_);
    ++queries;
    return name;
  }
  std::optional<std::string> window_title() override {
    std::lock_guard lock(mutex_);
    return title;
  }
  TextResult<void> activate(const std::string& process) override {
    std::lock_guard lock(mutex_);
    activated.push_back(process);
    if (!activate_error.empty()) return std::unexpected(activate_error);
    return {};
  }
  std::vector<DesktopWindow> windows() override {
    std::lock_guard lock(mutex_);
    return desktop_windows;
  }
  void set(std::optional<std::string> n, std::optional<std::string> t) {
    std::lock_guard lock(mutex_);
    name = std::move(n);
    title = std::move(t);
  }
  std::vector<std::string> activations() const {
    std::lock_guard lock(mutex_);
    return activated;
  }

  std::optional<std::string> name = std::string("fake-app");
  std::optional<std::string> title = std::string("Fake Window");
  std::string activate_error;
  std::vector<std::string> activated;
  std::vector<DesktopWindow> desktop_windows;
  int queries = 0;

 private:
  mutable std::mutex mutex_;
};

}  // namespace orevani::platform
