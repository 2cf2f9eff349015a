#include "commands/app_context.h"

namespace orevani {

bool has_shared(const AppContext& ctx, std::string_view type) {
  if (type == "Database") return ctx.database != nullptr;
  if (type == "AppHandle") return true;
  if (type == "HotkeyBindingState") return ctx.hotkey_bindings != nullptr;
  if (type == "ShortcutStatus") return ctx.shortcut_status != nullptr;
  if (type == "CoordinatorHandle") return ctx.coordinator != nullptr;
  if (type == "OfflineTranscriptionEngine") return ctx.offline_engine != nullptr;
  if (type == "ModelManager") return ctx.model_manager != nullptr;
  if (type == "OllamaManager") return ctx.local_server != nullptr;
  if (type == "PendingUpdate") return ctx.pending_update != nullptr;
  return false;
}

std::shared_ptr<OllamaManager> AppContext::ollama_manager() const {
  return std::dynamic_pointer_cast<OllamaManager>(local_server);
}

}  // namespace orevani
