#include "shortcut/bindings.h"

#include "core/text.h"
#include "models/settings.h"

namespace orevani::shortcut {

BindingEntry* Bindings::find(std::string_view id) {
  if (id == kToggleId) return &toggle;
  if (id == kPttId) return &ptt;
  return nullptr;
}

const BindingEntry* Bindings::find(std::string_view id) const { return const_cast<Bindings*>(this)->find(id); }

void HotkeyBindingState::set_change_listener(std::function<void()> listener) {
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(listener);
}

void HotkeyBindingState::notify_changed() const {
  std::function<void()> listener;
  {
    std::lock_guard lock(listener_mutex_);
    listener = listener_;
  }
  if (listener) listener();
}

DefaultBinding default_toggle_binding() {
  const Settings d = default_settings();
  return {d.toggle_hotkey_key, d.toggle_hotkey_modifiers};
}

DefaultBinding default_ptt_binding() {
  const Settings d = default_settings();
  return {d.ptt_hotkey_key, d.ptt_hotkey_modifiers};
}

BindingEntry resolve_binding(std::string_view key_name, std::string_view modifiers_text, const DefaultBinding& def) {
  BindingEntry entry;
  auto key = parse_key_name(key_name);
  if (!key) key = parse_key_name(def.key);
  entry.key = key.value_or(HotkeyKey::Space);
  entry.modifiers = parse_modifier_list(modifiers_text);
  if (entry.modifiers.empty()) entry.modifiers = parse_modifier_list(def.modifiers);
  return entry;
}

}  // namespace orevani::shortcut
