#include "app/command_list.h"

#include "commands/audio_commands.h"
#include "commands/dictionary_commands.h"
#include "commands/format_commands.h"
#include "commands/history_commands.h"
#include "commands/hotkey_commands.h"
#include "commands/key_commands.h"
#include "commands/model_status_commands.h"
#include "commands/rules_commands.h"
#include "commands/recording_commands.h"
#include "commands/settings_commands.h"

namespace orevani {

bool has_shared(const AppContext& ctx, std::string_view type) {
  if (type == "Database") return ctx.database != nullptr;
  if (type == "AppHandle") return true;
  if (type == "HotkeyBindingState") return ctx.hotkey_bindings != nullptr;
  if (type == "ShortcutStatus") return ctx.shortcut_status != nullptr;
  if (type == "CoordinatorHandle") return ctx.coordinator != nullptr;
  if (type == "OfflineTranscriptionEngine") return ctx.offline_engine != nullptr;
  if (type == "OllamaManager") return ctx.local_server != nullptr;
  return false;
}

std::unique_ptr<ipc::Dispatcher> make_dispatcher(AppContext& ctx) {
  ipc::RecordTypeTable types;
  auto dispatcher = std::make_unique<ipc::Dispatcher>(
      ctx, ipc::build_command_registry(types),
      [&ctx](std::function<void()> task) {
        if (ctx.runtime) ctx.runtime->spawn(std::move(task));
        else task();
      },
      [&ctx](std::string_view type) { return has_shared(ctx, type); });

  dispatcher->bind("get_app_version",
                   [](AppContext& c, const ipc::CommandArgs&) -> ipc::CommandOutput { return Json(c.version); });
  register_settings_commands(*dispatcher);
  register_model_status_commands(*dispatcher);
  register_hotkey_commands(*dispatcher);
  register_recording_commands(*dispatcher);
  register_key_commands(*dispatcher);
  register_history_commands(*dispatcher);
  register_dictionary_commands(*dispatcher);
  register_rules_commands(*dispatcher);
  register_format_commands(*dispatcher);
  register_audio_commands(*dispatcher);
  return dispatcher;
}

}  // namespace orevani
