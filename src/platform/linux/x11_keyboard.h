#pragma once

#include "platform/keyboard.h"

namespace orevani::platform {

// Synthetic keys through XTest on a display of the session's own. Command is Control here; text
// is typed with the keymap's keys, and characters the keymap lacks through a spare keycode that is
// remapped for each of them.
class X11Keyboard final : public Keyboard {
 public:
  TextResult<std::unique_ptr<KeyboardSession>> open() override;
};

}  // namespace orevani::platform
