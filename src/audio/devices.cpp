#include "audio/devices.h"

#include <optional>

namespace orevani::audio {

Json to_json(const AudioDevice& d) {
  Json j = Json::object();
  j["name"] = d.name;
  j["is_default"] = d.is_default;
  return j;
}

AppResult<std::vector<AudioDevice>> list_input_devices(platform::AudioInput& input) {
  std::optional<std::string> default_name;
  if (auto dev = input.default_input_device()) {
    if (auto name = input.device_name(*dev)) default_name = std::move(*name);
  }
  auto devices = input.input_devices();
  if (!devices) return std::unexpected(AppError::audio_stream_start(devices.error()));
  std::vector<AudioDevice> out;
  for (const auto& dev : *devices) {
    auto name = input.device_name(dev);
    if (!name) continue;
    const bool is_default = default_name && *default_name == *name;
    out.push_back(AudioDevice{std::move(*name), is_default});
  }
  return out;
}

}  // namespace orevani::audio
