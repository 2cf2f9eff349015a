#pragma once

#include <filesystem>
#include <memory>

#include "core/app_error.h"
#include "core/clock.h"

namespace orevani::audio {

// Plays one sound file to its end on the calling thread.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  virtual TextResult<void> play_file(const std::filesystem::path& path) = 0;
};

// Default output device, volume 0.3, MP3 (or WAV) decoded from the data itself. The wait for the
// end is bounded by the sound's length plus two seconds.
std::shared_ptr<SoundPlayer> make_miniaudio_player(std::shared_ptr<Clock> clock);

}  // namespace orevani::audio
