#pragma once

#include <memory>

#include "platform/audio_input.h"

namespace orevani::audio {

// Microphones through PulseAudio. Fails when the sound server cannot be reached.
TextResult<std::shared_ptr<platform::AudioInput>> make_miniaudio_input();

}  // namespace orevani::audio
