#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "audio/capture.h"
#include "coordinator/coordinator.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/runtime.h"
#include "core/version.h"
#include "db/database.h"
#include "platform/audio_input.h"
#include "platform/autostart.h"
#include "platform/global_shortcut.h"
#include "platform/paths.h"
#include "platform/save_dialog.h"
#include "platform/window_host.h"
#include "platform/secret_store.h"
#include "commands/feature_config.h"
#include "core/file_write_queue.h"
#include "local_llm/local_llm.h"
#include "speech/speech.h"
#include "updates/updates.h"

namespace orevani {

namespace overlay {
class WidgetWindow;
}
namespace tray {
class Tray;
}

namespace shortcut {
class HotkeyBindingState;
class EventTapListener;
struct ShortcutStatus;
}  // namespace shortcut

// The shared objects, created once by the setup (or by a test with fakes) and handed to every command.
struct AppContext {
  // Each member comes after what it uses, so the reverse order of destruction never leaves a user
  // holding something already gone.

  // Each feature's configuration (the start reads it from the environment once).
  FeatureConfig config;
  std::string version{kVersion};
  std::shared_ptr<Clock> clock = real_clock();
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<platform::Paths> paths;
  std::shared_ptr<platform::Autostart> autostart;
  std::shared_ptr<platform::SecretStore> secrets;
  // The window shell (windows, tray); callable from any thread, it hops to the main thread itself.
  std::shared_ptr<platform::WindowHost> window_host;
  // The system's save-file dialog (save_text_file).
  std::shared_ptr<platform::SaveDialog> save_dialog;
  // The saves it answers write one file one at a time.
  std::shared_ptr<FileWriteQueue> file_writes = std::make_shared<FileWriteQueue>();
  std::unique_ptr<db::Database> database;
  // Microphones (list_audio_devices; the capture thread gets its own reference).
  std::shared_ptr<platform::AudioInput> audio_input;
  // The desktop services of the output step.
  std::shared_ptr<platform::ForegroundWindow> foreground;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Keyboard> keyboard;
  std::shared_ptr<platform::Notifier> notifier;
  // The local language-model server; ollama_manager() gives it when it is the private install.
  std::shared_ptr<LocalLlmServer> local_server;
  // Starts and stops that server after a settings switch, one job at a time.
  std::shared_ptr<LocalLlmWantedState> local_server_wanted;
  std::shared_ptr<OfflineTranscriptionEngine> offline_engine;
  std::shared_ptr<ModelManager> model_manager;
  // The capture thread's handle (the coordinator holds a copy), kept to stop it at exit.
  std::shared_ptr<audio::AudioCaptureHandle> capture;
  // The recording coordinator's handle, set once its thread runs.
  std::shared_ptr<CoordinatorHandle> coordinator;
  // Hotkeys, from init_shortcuts: the bindings, the running key listener (none with the fallback), the status.
  std::shared_ptr<shortcut::HotkeyBindingState> hotkey_bindings;
  std::shared_ptr<shortcut::EventTapListener> event_tap_listener;
  std::shared_ptr<const shortcut::ShortcutStatus> shortcut_status;
  std::shared_ptr<platform::GlobalShortcut> global_shortcut;
  // The widget window's placement and the two menus, from the post-start initialisation.
  std::shared_ptr<overlay::WidgetWindow> widget;
  std::shared_ptr<tray::Tray> tray;
  // Self-update: the updater's settings (none when this install is not the application's to
  // update), the slot of a verified update, and the restart into an installed one (the exit
  // handling, then the new executable in place of this process).
  std::shared_ptr<const update::UpdaterConfig> updater_config;
  std::shared_ptr<update::PendingUpdateSlot> pending_update;
  std::function<void(const std::filesystem::path& executable)> restart;

  // The server as the private install (download, pull, status, cancel need it); null for any other.
  std::shared_ptr<OllamaManager> ollama_manager() const;
};

// Whether the shared object a command needs exists (by the type name the registry gives).
bool has_shared(const AppContext& ctx, std::string_view type);

}  // namespace orevani
