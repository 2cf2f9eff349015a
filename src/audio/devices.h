#pragma once

#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/text.h"
#include "platform/audio_input.h"

namespace orevani::audio {

// A microphone as the settings screen and the menus show it.
struct AudioDevice {
  std::string name;
  bool is_default = false;
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

Json to_json(const AudioDevice& d);

// Every input device in the system's order, read afresh; `is_default` where the name equals the
// default device's name. Devices whose name cannot be read are left out.
AppResult<std::vector<AudioDevice>> list_input_devices(platform::AudioInput& input);

}  // namespace orevani::audio
