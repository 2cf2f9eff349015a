#include "shortcut/tap_decision.h"

namespace orevani::shortcut {

using platform::TapEventType;
using platform::TapVerdict;

bool entry_matches(const BindingEntry& entry, const platform::TapEvent& event) {
  if (entry.suspended) return false;
  const auto code = macos_key_code(entry.key);
  if (!code || !event.key_code || *code != *event.key_code) return false;
  const std::uint64_t required = modifier_flags_mask(entry.modifiers);
  return (required & event.flags & kModifierFlagsMask) == required;
}

TapAction decide_key_event(const platform::TapEvent& event, const Bindings& bindings, bool ptt_active,
                           const std::function<bool()>& is_idle) {
  TapAction action;
  if (event.type == TapEventType::KeyDown) {
    if (event.autorepeat) return action;
    if (entry_matches(bindings.toggle, event)) {
      action.verdict = TapVerdict::Swallow;
      action.command = is_idle() ? CoordinatorCommand::StartRecording : CoordinatorCommand::StopRecording;
      return action;
    }
    if (entry_matches(bindings.ptt, event)) {
      action.verdict = TapVerdict::Swallow;
      if (is_idle()) {
        action.command = CoordinatorCommand::StartRecording;
        action.ptt = TapAction::Ptt::Set;
      }
      return action;
    }
    return action;
  }
  if (event.type == TapEventType::KeyUp) {
    // The release is matched by key code alone: the modifiers may already be up.
    const auto code = macos_key_code(bindings.ptt.key);
    if (!bindings.ptt.suspended && code && event.key_code && *code == *event.key_code && ptt_active) {
      action.verdict = TapVerdict::Swallow;
      action.command = CoordinatorCommand::StopRecording;
      action.ptt = TapAction::Ptt::Clear;
    }
  }
  return action;
}

}  // namespace orevani::shortcut
