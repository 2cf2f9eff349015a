#include "commands/model_status_commands.h"

#include "commands/app_context.h"
#include "speech/speech.h"

namespace orevani::commands {

ipc::CommandOutput get_model_status(AppContext& ctx, const ipc::CommandArgs&) {
  return to_json(ctx.offline_engine->status());
}

ipc::CommandOutput get_app_version(AppContext& ctx, const ipc::CommandArgs&) { return Json(ctx.version); }

}  // namespace orevani::commands
