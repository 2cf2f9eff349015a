#pragma once

#include <memory>
#include <string>

#include "platform/audio_input.h"

namespace orevani::audio {

// Microphones through PulseAudio, or ALSA when no sound server answers. Fails when neither can be
// reached. `backend`, when given, receives the name of the backend in use.
TextResult<std::shared_ptr<platform::AudioInput>> make_miniaudio_input(std::string* backend = nullptr);

}  // namespace orevani::audio
