#pragma once

// Every log target the application writes under, in one place.
//
// A log line reads "[target][LEVEL] message", and the targets are fixed by the product's log
// format: people read these lines and tools filter and group them by target, so the texts stay
// exactly as they are. That is why they read as module paths ("taliro_lib::…") that are not the
// paths of this source tree: a target names the part of the application that speaks, not the file
// the call is in. Several files may share one target; a new part gets a new constant here, never
// a literal at the call.
namespace orevani::log_target {

// The application as a whole: start-up, shutdown, threads, updates.
inline constexpr const char* kApp = "taliro_lib";

inline constexpr const char* kAudioCapture = "taliro_lib::audio::capture";

inline constexpr const char* kHotkeyCommands = "taliro_lib::commands::hotkey_commands";
inline constexpr const char* kOllamaCommands = "taliro_lib::commands::ollama_commands";
inline constexpr const char* kSettingsCommands = "taliro_lib::commands::settings_commands";

// The dictation's course: recording, the pipeline, the context detection that feeds it.
inline constexpr const char* kCoordinator = "taliro_lib::coordinator";

inline constexpr const char* kDb = "taliro_lib::db";
inline constexpr const char* kDictionaryRepo = "taliro_lib::db::dictionary_repo";
inline constexpr const char* kMigration = "taliro_lib::db::migration";

inline constexpr const char* kGeminiClient = "taliro_lib::external::gemini_client";
inline constexpr const char* kOllamaClient = "taliro_lib::external::ollama_client";
inline constexpr const char* kOpenAiClient = "taliro_lib::external::openai_client";
inline constexpr const char* kPromptUtil = "taliro_lib::external::prompt_util";

inline constexpr const char* kOverlay = "taliro_lib::overlay";

inline constexpr const char* kKeyringStore = "taliro_lib::platform::keyring_store";
inline constexpr const char* kNotifier = "taliro_lib::platform::notifier";

inline constexpr const char* kContextFormatter = "taliro_lib::services::context_formatter";
inline constexpr const char* kModelManager = "taliro_lib::services::model_manager";
inline constexpr const char* kOfflineEngine = "taliro_lib::services::offline_engine";
inline constexpr const char* kOllamaManager = "taliro_lib::services::ollama_manager";
inline constexpr const char* kOutputService = "taliro_lib::services::output_service";
inline constexpr const char* kPostProcessor = "taliro_lib::services::post_processor";
inline constexpr const char* kSettingsService = "taliro_lib::services::settings_service";
inline constexpr const char* kSoundService = "taliro_lib::services::sound_service";

inline constexpr const char* kShell = "taliro_lib::shell";

inline constexpr const char* kShortcut = "taliro_lib::shortcut";
// The global key tap (XInput2 here); the name is the format's, not the mechanism's.
inline constexpr const char* kKeyTap = "taliro_lib::shortcut::cgevent_tap_impl";
inline constexpr const char* kShortcutFallback = "taliro_lib::shortcut::global_fallback";

inline constexpr const char* kTray = "taliro_lib::tray";

}  // namespace orevani::log_target
