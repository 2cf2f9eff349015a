#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/app_error.h"
#include "core/clock.h"
#include "models/setting_choices.h"
#include "platform/clipboard.h"
#include "platform/foreground_window.h"
#include "platform/keyboard.h"

namespace orevani {

// The final text and how to put it into the frontmost application.
struct OutputRequest {
  std::string text;
  Choice<PasteMethod> paste_method = PasteMethod::CtrlV;
  Choice<ClipboardHandling> clipboard_handling = ClipboardHandling::DontModify;
  std::optional<std::string> auto_submit_key;
  std::optional<std::string> target_process;
};

struct OutputDevices {
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Keyboard> keyboard;
  std::shared_ptr<platform::ForegroundWindow> foreground;
  std::shared_ptr<Clock> clock;
};

inline constexpr std::size_t kMaxOutputChars = 100000;
// How long the saved clipboard waits for the target to read the pasted text, and how long the
// target must stay quiet after its last read before the old content goes back.
inline constexpr Clock::Duration kPasteReadLimit{1000};
inline constexpr Clock::Duration kPasteReadQuiet{30};

// Pastes, types or copies the text as the request asks. Blocking. Fails only when the clipboard
// cannot be written where the output needs it; every other failure is logged.
AppResult<void> output_text(const OutputRequest& request, const OutputDevices& devices);

AppResult<void> write_pasteboard(platform::Clipboard* clipboard, const std::string& text);

// Brings the named process back to the front; true when it is in front (or there was nothing to do).
bool reactivate_process(const std::string& name, const OutputDevices& devices);

}  // namespace orevani
