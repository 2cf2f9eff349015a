#include "commands/audio_commands.h"

#include "commands/app_context.h"
#include "audio/devices.h"

namespace orevani {

namespace commands {

ipc::CommandOutput list_audio_devices(AppContext& ctx, const ipc::CommandArgs&) {
  if (!ctx.audio_input) return std::unexpected(AppError::audio_stream_start("no audio input").message());
  auto devices = audio::list_input_devices(*ctx.audio_input);
  if (!devices) return std::unexpected(devices.error().message());
  Json out = Json::array();
  for (const auto& d : *devices) out.push_back(audio::to_json(d));
  return out;
}

}  // namespace commands

}  // namespace orevani
