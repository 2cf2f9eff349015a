#pragma once

#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <vector>

#include "speech/speech.h"

namespace orevani::test {

// A loaded model that transcribes "done" only once the test lets it go; notes when a
// transcription has begun.
class HeldEngine final : public LoadedEngine {
 public:
  HeldEngine(std::latch& release, std::atomic<bool>& entered) : release_(release), entered_(entered) {}
  TextResult<std::string> transcribe(const std::vector<float>&, const std::string&,
                                     const std::optional<std::string>&) override {
    entered_ = true;
    release_.wait();
    return std::string("done");
  }

 private:
  std::latch& release_;
  std::atomic<bool>& entered_;
};

}  // namespace orevani::test
