#pragma once

#include "ipc/command.h"

namespace orevani {

// Microphones.
namespace commands {
ipc::CommandOutput list_audio_devices(AppContext& ctx, const ipc::CommandArgs& args);
}  // namespace commands

}  // namespace orevani
