#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkey_keys.h"

namespace orevani::shortcut {

// One binding in memory: a named key and its modifiers in the given order (duplicates kept).
struct BindingEntry {
  std::vector<HotkeyKey> modifiers;
  HotkeyKey key = HotkeyKey::Space;
  // Set while the settings window records a new combination for this binding.
  bool suspended = false;

  bool operator==(const BindingEntry&) const = default;
};

struct Bindings {
  BindingEntry toggle;
  BindingEntry ptt;

  // "toggle" or "ptt", byte for byte; nullptr for any other id.
  BindingEntry* find(std::string_view id);
  const BindingEntry* find(std::string_view id) const;
};

inline constexpr std::string_view kToggleId = "toggle";
inline constexpr std::string_view kPttId = "ptt";

// The two bindings behind one reader-writer lock, shared by the key listener and the commands.
// Holders keep the lock only for a few memory operations.
class HotkeyBindingState {
 public:
  explicit HotkeyBindingState(Bindings initial) : bindings_(std::move(initial)) {}

  template <typename F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(static_cast<const Bindings&>(bindings_));
  }

  // Runs `f` under the write lock, then tells the listener (outside the lock) that the bindings changed.
  template <typename F>
  auto write(F&& f) {
    struct Notify {
      const HotkeyBindingState* s;
      ~Notify() { s->notify_changed(); }
    } notify{this};
    std::unique_lock lock(mutex_);
    return f(bindings_);
  }

  Bindings snapshot() const {
    return read([](const Bindings& b) { return b; });
  }

  // Called after every write, on the writer's thread; the key tap uses it to update what it swallows.
  void set_change_listener(std::function<void()> listener);

 private:
  void notify_changed() const;

  mutable std::shared_mutex mutex_;
  Bindings bindings_;
  mutable std::mutex listener_mutex_;
  std::function<void()> listener_;
};

// The defaults of the settings record: key names and modifiers array text.
struct DefaultBinding {
  std::string key;
  std::string modifiers;
};
DefaultBinding default_toggle_binding();
DefaultBinding default_ptt_binding();

// One binding from its key name and modifiers text; an unknown key or an empty modifier list
// takes the default's.
BindingEntry resolve_binding(std::string_view key_name, std::string_view modifiers_text, const DefaultBinding& def);

}  // namespace orevani::shortcut
