#include "commands/recording_commands.h"

#include "commands/app_context.h"
#include "coordinator/coordinator.h"
#include "core/log_targets.h"
#include "core/logging.h"

namespace orevani::commands {

ipc::CommandOutput get_recording_state(AppContext& ctx, const ipc::CommandArgs&) {
  return Json(state_json_name(ctx.coordinator->read_state()));
}

ipc::CommandOutput toggle_recording(AppContext& ctx, const ipc::CommandArgs&) {
  const RecordingState state = ctx.coordinator->read_state();
  switch (state) {
    case RecordingState::Idle: ctx.coordinator->send(CoordinatorCommand::StartRecording); break;
    case RecordingState::Recording: ctx.coordinator->send(CoordinatorCommand::StopRecording); break;
    case RecordingState::Processing:
      log::warn(log_target::kApp, "toggle_recording: 現在の状態 ({}) では操作不可", state_log_name(state));
      break;
  }
  return Json(nullptr);
}

}  // namespace orevani::commands
