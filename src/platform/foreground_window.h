#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"

namespace orevani::platform {

// The frontmost application: its process name and front window title, and bringing a process back
// to the front. Queries may be slow or hang; callers put a time limit around them.
class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  // The frontmost process's name; nullopt when the query cannot be run at all; empty when it ran
  // but found no frontmost window.
  virtual std::optional<std::string> process_name() = 0;
  // The front window's title; nullopt when it cannot be read.
  virtual std::optional<std::string> window_title() = 0;
  // Brings the named process's window to the front. The error is the facility's own text.
  virtual TextResult<void> activate(const std::string& process_name) = 0;
};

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
  int queries = 0;

 private:
  mutable std::mutex mutex_;
};

}  // namespace orevani::platform
