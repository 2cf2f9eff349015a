#pragma once

#include <functional>
#include <optional>

#include "coordinator/coordinator_command.h"
#include "platform/key_tap.h"
#include "shortcut/bindings.h"

namespace orevani::shortcut {

// What one key event leads to.
struct TapAction {
  platform::TapVerdict verdict = platform::TapVerdict::Pass;
  std::optional<CoordinatorCommand> command;
  enum class Ptt { Keep, Set, Clear } ptt = Ptt::Keep;
  bool operator==(const TapAction&) const = default;
};

// Whether `entry` acts on a key down: not suspended, same key code, every required modifier held
// (further modifiers allowed).
bool entry_matches(const BindingEntry& entry, const platform::TapEvent& event);

// The decision for a key down or key up, given the bindings as read under the lock, whether a
// push-to-talk start is pending, and the recording state (asked only when a binding matches).
TapAction decide_key_event(const platform::TapEvent& event, const Bindings& bindings, bool ptt_active,
                           const std::function<bool()>& is_idle);

}  // namespace orevani::shortcut
