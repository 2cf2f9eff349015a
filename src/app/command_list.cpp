#include "app/command_list.h"

namespace orevani {

std::unique_ptr<ipc::Dispatcher> make_dispatcher(AppContext& ctx) {
  ipc::RecordTypeTable types;
  auto dispatcher = std::make_unique<ipc::Dispatcher>(
      ctx, ipc::build_command_registry(types),
      [&ctx](std::function<void()> task) {
        if (ctx.runtime) ctx.runtime->spawn(std::move(task));
        else task();
      },
      [&ctx](std::string_view type) { return has_shared(ctx, type); },
      [&ctx](std::function<void()> task) {
        if (ctx.runtime) ctx.runtime->spawn_waiting(std::move(task));
        else task();
      });
  return dispatcher;
}

}  // namespace orevani
