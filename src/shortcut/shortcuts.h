#pragma once

#include <functional>
#include <memory>
#include <string>

#include "coordinator/coordinator_command.h"
#include "core/clock.h"
#include "core/log_targets.h"
#include "db/sqlite.h"
#include "platform/global_shortcut.h"
#include "platform/key_tap.h"
#include "shortcut/bindings.h"
#include "shortcut/event_tap_listener.h"
#include "shortcut/shortcut_status.h"

namespace orevani::shortcut {

inline constexpr const char* kShortcutTarget = log_target::kShortcut;
inline constexpr const char* kFallbackTarget = log_target::kShortcutFallback;
// How long the start waits for the listener's ready report.
inline constexpr Clock::Duration kTapReadyTimeout{2000};

// What the hotkeys need from the rest of the application.
struct ShortcutDeps {
  std::shared_ptr<platform::KeyTap> key_tap;
  std::shared_ptr<platform::GlobalShortcut> global_shortcut;
  CoordinatorPoster post;               // queues StartRecording / StopRecording without blocking
  std::function<bool()> is_idle;        // the shared recording state is Idle
  std::shared_ptr<Clock> clock = real_clock();
};

// The four stored hotkey texts: key names decoded, modifier texts as stored.
struct StoredHotkeys {
  std::string toggle_key;
  std::string toggle_modifiers;
  std::string ptt_key;
  std::string ptt_modifiers;
};

// Reads the four hotkey settings; a missing row, a failed read or a key that is not a JSON
// string gives that field's default. The caller holds the database lock.
StoredHotkeys read_stored_hotkeys(db::Connection& conn);

struct ShortcutInit {
  std::shared_ptr<HotkeyBindingState> bindings;
  std::unique_ptr<EventTapListener> listener;  // null when the fallback serves the toggle hotkey
  std::shared_ptr<const ShortcutStatus> status;
  // The facility that holds the fallback shortcut; it stays registered while this lives.
  std::shared_ptr<platform::GlobalShortcut> fallback;
};

// Installs the global hotkeys once: the key tap, or the toggle-only fallback. Never fails; what
// could not be installed is logged and described by the status.
ShortcutInit init_shortcuts(const ShortcutDeps& deps, const StoredHotkeys& stored);

// The fallback's text for the toggle binding: "Ctrl+Shift+Space".
std::string fallback_shortcut_text(const BindingEntry& toggle);

// The fallback's handler: a press starts or stops a recording; a release does nothing.
void on_global_shortcut(const CoordinatorPoster& post, const std::function<bool()>& is_idle,
                        platform::ShortcutState state);

}  // namespace orevani::shortcut
