#include "commands/model_commands.h"

#include "app/app_context.h"
#include "services/model_manager.h"

namespace orevani {

namespace {
ipc::CommandOutput answer(const AppResult<void>& r) {
  if (!r) return std::unexpected(r.error().message());
  return Json(nullptr);
}
}  // namespace

void register_model_commands(ipc::Dispatcher& d) {
  d.bind("list_models", [](AppContext& ctx, const ipc::CommandArgs&) -> ipc::CommandOutput {
    return ctx.model_manager->list_models();
  });
  d.bind("download_model", [](AppContext& ctx, const ipc::CommandArgs& args) -> ipc::CommandOutput {
    return answer(ctx.model_manager->download_model(args.text(0)));
  });
  d.bind("cancel_model_download", [](AppContext& ctx, const ipc::CommandArgs&) -> ipc::CommandOutput {
    ctx.model_manager->cancel_download();
    return Json(nullptr);
  });
  d.bind("delete_model", [](AppContext& ctx, const ipc::CommandArgs& args) -> ipc::CommandOutput {
    return answer(ctx.model_manager->delete_model(args.text(0), ctx.offline_engine.get()));
  });
  d.bind("detect_gpu", [](AppContext&, const ipc::CommandArgs&) -> ipc::CommandOutput { return gpu_info_json(); });
}

}  // namespace orevani
