#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/app_context.h"
#include "audio/sound_player.h"
#include "core/app_error.h"
#include "db/database.h"
#include "platform/autostart.h"
#include "platform/global_shortcut.h"
#include "platform/key_tap.h"
#include "platform/notifier.h"
#include "platform/process_supervisor.h"
#include "platform/window_host.h"

namespace orevani {

// The desktop pieces the start-up builds on, made by the executable (PulseAudio, X11) or by a test
// (fakes). Each is called once, at its step; an empty one leaves that piece out.
struct SetupPlatform {
  // The microphones; an error ends the start as "no microphone".
  std::function<TextResult<std::shared_ptr<platform::AudioInput>>()> audio_input;
  std::function<std::shared_ptr<audio::SoundPlayer>(std::shared_ptr<Clock>)> sound_player;
  std::function<std::shared_ptr<platform::KeyTap>(std::shared_ptr<Clock>)> key_tap;
  std::function<std::shared_ptr<platform::GlobalShortcut>()> global_shortcut;
  // The output step's services (foreground window, clipboard, keyboard, notifier) go into the context.
  std::function<void(AppContext&)> output_services;
  // Starts and stops the local language-model server's process.
  std::function<std::shared_ptr<platform::ProcessSupervisor>()> processes;
  // Shows a notice (title, text) in a dialog that blocks nothing; called from any thread.
  std::function<void(const std::string&, const std::string&)> notice_dialog;
};

// What the user is told when the database turns out to be damaged.
inline constexpr std::string_view kDamagedDatabaseTitle = "データベースの破損を検出しました";
inline constexpr std::string_view kDamagedDatabaseBody =
    "データベースファイルに破損が見つかりました。履歴などが正しく表示されない場合があります。"
    "ファイルは変更せずに残してあります。バックアップがある場合は、アプリを終了してから置き換えてください。";

// Runs `PRAGMA quick_check` on `database`, opened from `data_dir` (see db::quick_check); on damage
// logs it, shows the notice through `notifier` and `dialog` (either may be empty) and leaves the
// file alone.
void check_database_integrity(db::Database& database, const std::filesystem::path& data_dir,
                              const std::shared_ptr<platform::Notifier>& notifier,
                              const std::function<void(const std::string&, const std::string&)>& dialog);

// True when one of the process arguments (the program path included) is exactly "--autostarted".
bool is_autostarted_launch(std::span<const std::string> args);

// Registers or removes the start-at-login entry; failures are only logged.
void sync_auto_start(platform::Autostart& autostart, bool enabled);


// True when an OpenAI key is stored.
bool has_openai_api_key(platform::SecretStore* store);

// Tray, widget window and hotkeys; fails only when the tray icon cannot be created.
TextResult<void> run_post_start_init(AppContext& ctx, platform::WindowHost& host, const SetupPlatform& platform);

// The start-up: creates the shared objects, the windows and the background threads in their fixed
// order, then decides whether the main window shows. An error ends the application.
// `ctx.paths`, `ctx.runtime`, `ctx.events` and `ctx.autostart` are set by the caller; `ctx.local_server`
// is made here from `platform.processes` unless the caller set one.
TextResult<void> run_setup(AppContext& ctx, platform::WindowHost& host, std::span<const std::string> args,
                           const SetupPlatform& platform);

}  // namespace orevani
