#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace orevani::platform {

// A shortcut as the facility understands it: modifiers and a key text ("Space", "Enter", "Escape",
// "Tab", "F1"…"F12", "0"…"9", "A"…"Z").
struct ShortcutSpec {
  enum Modifier : std::uint8_t { Alt = 1, Ctrl = 2, Super = 4, Shift = 8 };
  std::uint8_t modifiers = 0;
  std::string key;
  bool operator==(const ShortcutSpec&) const = default;
};

enum class ShortcutState { Pressed, Released };

// Parses "Ctrl+Shift+Space": modifier names joined with "+", the key last.
TextResult<ShortcutSpec> parse_shortcut_text(std::string_view text);

// A system-wide hot key of fixed modifiers and key, reported to a handler.
class GlobalShortcut {
 public:
  using Handler = std::function<void(ShortcutState)>;
  virtual ~GlobalShortcut() = default;
  virtual TextResult<ShortcutSpec> parse(std::string_view text) { return parse_shortcut_text(text); }
  // Registers until this object ends; the error is the facility's reason.
  virtual TextResult<void> register_shortcut(const ShortcutSpec& desc, Handler handler) = 0;
  // Name used in the log lines about the fallback.
  virtual std::string name() const { return "GlobalShortcut"; }
};

}  // namespace orevani::platform
