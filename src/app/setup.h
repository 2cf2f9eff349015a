#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "core/app_error.h"
#include "db/sqlite.h"
#include "platform/autostart.h"
#include "platform/window_host.h"

namespace orevani {

// The four hotkey settings as the shortcut installer takes them: key names decoded, modifier lists
// as their raw JSON array text.
struct HotkeyTexts {
  std::string toggle_key = "Space";
  std::string toggle_modifiers = R"(["Ctrl","Shift"])";
  std::string ptt_key = "KeyA";
  std::string ptt_modifiers = R"(["Ctrl","Shift"])";
};

// True when one of the process arguments (the program path included) is exactly "--autostarted".
bool is_autostarted_launch(std::span<const std::string> args);

// Registers or removes the start-at-login entry; failures are only logged.
void sync_auto_start(platform::Autostart& autostart, bool enabled);

// The stored text of a setting, or none when the key has no row or the query fails.
std::optional<std::string> read_hotkey_setting(db::Connection& conn, std::string_view key);
HotkeyTexts read_hotkey_texts(db::Connection& conn);

// The stored widget_display_preset decoded as a JSON string; "always" when absent or unreadable.
std::string read_widget_display_preset(db::Connection& conn);
// Both saved widget coordinates, or none when either is missing or not a 32-bit decimal integer.
std::optional<std::pair<int, int>> read_widget_position(db::Connection& conn);
// Reads the saved position and asks the shell to place and show the widget.
void show_widget_window(AppContext& ctx, platform::WindowHost& host);

// True when an OpenAI key is stored.
bool has_openai_api_key(AppContext& ctx);

// Tray, widget window and hotkeys; fails only when the tray icon cannot be created.
TextResult<void> run_post_start_init(AppContext& ctx, platform::WindowHost& host);

// The start-up: creates the shared objects, the windows and the background threads in their fixed
// order, then decides whether the main window shows. An error ends the application.
// `ctx.paths`, `ctx.runtime`, `ctx.events`, `ctx.autostart` and `ctx.local_server` are set by the caller.
TextResult<void> run_setup(AppContext& ctx, platform::WindowHost& host, std::span<const std::string> args);

}  // namespace orevani
