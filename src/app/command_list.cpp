#include "app/command_list.h"


namespace orevani {

bool has_shared(const AppContext& ctx, std::string_view type) {
  if (type == "Database") return ctx.database != nullptr;
  if (type == "AppHandle") return true;
  if (type == "HotkeyBindingState") return ctx.hotkey_bindings != nullptr;
  if (type == "ShortcutStatus") return ctx.shortcut_status != nullptr;
  if (type == "CoordinatorHandle") return ctx.coordinator != nullptr;
  if (type == "OfflineTranscriptionEngine") return ctx.offline_engine != nullptr;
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
  return dispatcher;
}

}  // namespace orevani
