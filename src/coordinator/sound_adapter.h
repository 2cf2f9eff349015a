#pragma once

#include <memory>

#include "coordinator/ports.h"
#include "services/sound_service.h"

namespace orevani::coordinator {

// The coordinator reads `sound_effect` itself; the service only resolves and plays.
class ServiceSoundCues final : public SoundCues {
 public:
  explicit ServiceSoundCues(std::shared_ptr<SoundService> service) : service_(std::move(service)) {}
  void play(SoundCue cue) override {
    if (!service_) return;
    service_->play_unchecked(cue == SoundCue::Start  ? SoundKind::Start
                             : cue == SoundCue::Stop ? SoundKind::Stop
                                                     : SoundKind::Complete);
  }

 private:
  std::shared_ptr<SoundService> service_;
};

}  // namespace orevani::coordinator
