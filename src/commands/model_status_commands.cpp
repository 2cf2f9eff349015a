#include "commands/model_status_commands.h"

#include "app/app_context.h"
#include "services/offline_engine.h"

namespace orevani {

void register_model_status_commands(ipc::Dispatcher& d) {
  d.bind("get_model_status", [](AppContext& ctx, const ipc::CommandArgs&) -> ipc::CommandOutput {
    return to_json(ctx.offline_engine->status());
  });
}

}  // namespace orevani
