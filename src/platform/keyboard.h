#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_error.h"

namespace orevani::platform {

// Keys the output step sends. Command is the platform's shortcut modifier (Control on X11);
// V is sent by its physical position.
enum class Key { Command, Shift, Return, V };

// One use of the keyboard-event simulator; releases every key it still holds when destroyed.
class KeyboardSession {
 public:
  virtual ~KeyboardSession() = default;
  // Errors are the simulator's own text.
  virtual TextResult<void> press(Key key) = 0;
  virtual TextResult<void> release(Key key) = 0;
  virtual TextResult<void> click(Key key) = 0;
  virtual TextResult<void> type_text(const std::string& text) = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Fails with the simulator's own text when it cannot be used (no display, no XTest).
  virtual TextResult<std::unique_ptr<KeyboardSession>> open() = 0;
};

}  // namespace orevani::platform
