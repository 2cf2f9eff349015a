#include "commands/model_commands.h"

#include <optional>

#include "commands/app_context.h"
#include "core/text.h"
#include "speech/speech.h"

namespace orevani::commands {

namespace {
ipc::CommandOutput answer(const AppResult<void>& r) {
  if (!r) return std::unexpected(r.error().message());
  return Json(nullptr);
}

// The manager's own refusal of an id outside the catalogue, with the id cut for the answer.
std::optional<std::string> unknown_model(const std::string& id) {
  if (find_model_definition(id)) return std::nullopt;
  return AppError::model_download("不明なモデルID: " + echo_value(id)).message();
}
}  // namespace

ipc::CommandOutput list_models(AppContext& ctx, const ipc::CommandArgs&) { return ctx.model_manager->list_models(); }

ipc::CommandOutput download_model(AppContext& ctx, const ipc::CommandArgs& args) {
  if (auto refused = unknown_model(args.text(0))) return std::unexpected(*refused);
  return answer(ctx.model_manager->download_model(args.text(0)));
}

ipc::CommandOutput cancel_model_download(AppContext& ctx, const ipc::CommandArgs&) {
  ctx.model_manager->cancel_download();
  return Json(nullptr);
}

ipc::CommandOutput delete_model(AppContext& ctx, const ipc::CommandArgs& args) {
  if (auto refused = unknown_model(args.text(0))) return std::unexpected(*refused);
  return answer(ctx.model_manager->delete_model(args.text(0), ctx.offline_engine.get()));
}

ipc::CommandOutput detect_gpu(AppContext&, const ipc::CommandArgs&) { return gpu_info_json(); }

}  // namespace orevani::commands
