#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/clock.h"
#include "platform/hotkey_keys.h"

namespace orevani::platform {

enum class TapEventType : std::uint32_t {
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
  DisabledByTimeout = 0xFFFFFFFE,
  DisabledByUserInput = 0xFFFFFFFF,
};

// One keyboard event as the tap sees it.
struct TapEvent {
  TapEventType type = TapEventType::KeyDown;
  // Virtual key code of the key (the codes of the hotkey key table); none for a key outside it.
  std::optional<std::uint16_t> key_code;
  // Modifier flags held at the event (the kFlag* bits).
  std::uint64_t flags = 0;
  bool autorepeat = false;
};

enum class TapVerdict { Pass, Swallow };

// A combination the tap keeps from other applications: the key with at least these modifier flags.
struct TapGrab {
  shortcut::HotkeyKey key = shortcut::HotkeyKey::Space;
  std::uint64_t flags = 0;
  bool operator==(const TapGrab&) const = default;
};

// A system-wide keyboard tap that sees every key press and release and can keep the bound
// combinations from reaching the application in front.
class KeyTap {
 public:
  using Callback = std::function<TapVerdict(const TapEvent&)>;
  using GrabSource = std::function<std::vector<TapGrab>()>;

  virtual ~KeyTap() = default;
  // Whether this session lets the tap see and keep keys at all (checked before any thread starts).
  virtual bool is_trusted() = 0;
  // Creates the tap on the calling thread, which then calls run(); the error is the failing step's text.
  // `grabs` is asked for the combinations to keep now and after every refresh_grabs().
  virtual TextResult<void> open(Callback callback, GrabSource grabs) = 0;
  // Delivers events to the callback on the calling thread until stop().
  virtual void run() = 0;
  // From any thread: makes run() return (also before it started).
  virtual void stop() = 0;
  // Releases what open() created; on the tap's thread after run() returned or instead of it.
  virtual void close() = 0;
  // From any thread: re-reads the grab source before the next key event; returns once it is applied
  // (or after a short bounded wait).
  virtual void refresh_grabs() = 0;
  // Re-enables a tap the system disabled.
  virtual void reenable() {}
};

}  // namespace orevani::platform
