#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"

namespace orevani {

// Core events broadcast to every window.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Returns false when the event could not be delivered; callers mostly ignore it.
  virtual bool emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace orevani
