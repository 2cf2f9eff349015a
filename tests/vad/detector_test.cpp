#include <deque>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vad/detector.h"

namespace orevani::vad {
namespace {

struct HysteresisCase {
  const char* name;
  std::vector<float> probabilities;
  std::vector<bool> silence;  // expected verdicts
};

TEST(Hysteresis, StartsAboveSpeechAndEndsBelowSilenceThreshold) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const HysteresisCase cases[] = {
      {"0.3 exactly is not speech", {0.3f}, {true}},
      {"0.31 is speech", {0.31f}, {false}},
      {"triggered: 0.15 exactly stays speech", {0.9f, 0.15f}, {false, false}},
      {"triggered: 0.149 ends speech", {0.9f, 0.149f}, {false, true}},
      {"between thresholds keeps the state", {0.2f, 0.5f, 0.2f, 0.1f, 0.2f}, {true, false, false, true, true}},
      {"NaN while silent answers silence", {nan}, {true}},
      {"NaN while speaking answers speech", {0.9f, nan, 0.1f}, {false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hysteresis h(0.3f, 0.15f);
    for (std::size_t i = 0; i < c.probabilities.size(); ++i) EXPECT_EQ(h.update(c.probabilities[i]), c.silence[i]) << i;
  }
}

// Answers a scripted sequence of verdicts (S = speech, . = silence, E = error).
class Scripted final : public VoiceActivityDetector {
 public:
  explicit Scripted(std::string script) : script_(std::move(script)) {}
  TextResult<bool> compute(std::span<const float>) override {
    const char c = script_.at(at_++);
    if (c == 'E') return std::unexpected(std::string("boom"));
    return c == '.';
  }
  void reset() override { ++resets; }
  int resets = 0;

 private:
  std::string script_;
  std::size_t at_ = 0;
};

struct DebounceCase {
  const char* name;
  std::string inner;
  std::string expected;  // S speech, . silence, E error passed on
};

TEST(DebouncedDetector, NeedsTwoSpeechFramesAndHoldsFifteenSilentOnes) {
  const std::string fifteen(15, '.');
  const DebounceCase cases[] = {
      {"a single speech frame is ignored", ".S.", "..."},
      {"two speech frames start speaking", "SS", ".S"},
      {"speech count restarts after silence", "S.SS", "...S"},
      {"fifteen silent frames still answer speech, the sixteenth is silence", "SS" + fifteen + ".",
       ".S" + std::string(15, 'S') + "."},
      {"speech among them restarts the hangover", "SS" + std::string(10, '.') + "S" + fifteen + ".",
       ".S" + std::string(10, 'S') + "S" + std::string(15, 'S') + "."},
      {"after speaking ends it needs two again", "SS" + fifteen + ".S.", ".S" + std::string(15, 'S') + "..."},
      {"errors pass through and change nothing", "SES", ".ES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DebouncedDetector d(std::make_unique<Scripted>(c.inner), 2, 15);
    const std::vector<float> frame(480, 0.0f);
    for (std::size_t i = 0; i < c.inner.size(); ++i) {
      auto v = d.compute(frame);
      if (c.expected[i] == 'E') {
        ASSERT_FALSE(v.has_value()) << i;
        EXPECT_EQ(v.error(), "boom");
      } else {
        ASSERT_TRUE(v.has_value()) << i;
        EXPECT_EQ(*v, c.expected[i] == '.') << i;
      }
    }
  }
}

TEST(DebouncedDetector, ResetForgetsSpeakingAndResetsTheInnerDetector) {
  auto inner = std::make_unique<Scripted>("SS.");
  auto* raw = inner.get();
  DebouncedDetector d(std::move(inner), 2, 15);
  const std::vector<float> frame(480, 0.0f);
  (void)d.compute(frame);
  (void)d.compute(frame);
  ASSERT_TRUE(d.speaking());
  d.reset();
  EXPECT_FALSE(d.speaking());
  EXPECT_EQ(raw->resets, 1);
  EXPECT_EQ(*d.compute(frame), true);  // silence right away, no hangover left
}

}  // namespace
}  // namespace orevani::vad
