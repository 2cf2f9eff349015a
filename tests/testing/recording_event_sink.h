#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/events.h"
#include "testing/event_contract.h"

namespace orevani {

// Keeps every emitted event; for tests and for the time before windows exist. An event the
// core's table does not declare, or a payload unlike the declared one, fails the running test:
// the page's listeners are typed from that table.
class RecordingEventSink final : public EventSink {
 public:
  bool emit(std::string_view event, const Json& payload) override {
    if (auto violation = event_contract_violation(event, payload)) ADD_FAILURE() << *violation;
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    return true;
  }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Json> payloads(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [name, payload] : events_)
      if (name == event) out.push_back(payload);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace orevani
