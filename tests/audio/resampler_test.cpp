#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "audio/resampler.h"

namespace orevani::audio {
namespace {

std::vector<float> tone(std::size_t n, std::uint32_t rate, std::size_t offset = 0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i + offset) / rate));
  return v;
}

TEST(Resampler, SixteenKilohertzPassesThroughAndFlushesNothing) {
  auto st = ResampleState::create(16000);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->passthrough());
  const std::vector<float> chunk = {0.1f, -0.2f, 0.3f};
  EXPECT_EQ(*st->resample_chunk(chunk), chunk);
  EXPECT_EQ(st->pending_frames(), 0u);
  EXPECT_TRUE(st->flush()->empty());
}

TEST(Resampler, ZeroRateCannotBeConverted) {
  auto st = ResampleState::create(0);
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(st.error().empty());
}

// What a fresh converter gives for exactly these whole blocks, block by block.
std::vector<float> reference(std::uint32_t rate, const std::vector<float>& padded) {
  auto st = *ResampleState::create(rate);
  std::vector<float> out;
  for (std::size_t at = 0; at < padded.size(); at += kResampleBlock) {
    auto part = *st.resample_chunk(std::span<const float>(padded.data() + at, kResampleBlock));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

struct FlushCase {
  std::uint32_t rate;
  std::vector<std::size_t> chunks;
  std::size_t blocks_during;  // converted while recording
  std::size_t pending;        // left for the flush
};

TEST(Resampler, ConvertsWholeBlocksAndFlushesThePaddedRemainder) {
  const FlushCase cases[] = {
      {48000, {1500}, 1, 476},              // 476 frames padded with 548 zeros at stop
      {48000, {500}, 0, 500},               // a short first chunk gives nothing yet
      {44100, {1024, 1024}, 2, 0},          // nothing left: the flush adds nothing
      {44100, {700, 700, 700}, 2, 52},
      {8000, {3000}, 2, 952},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.chunks.size() << " chunks");
    const std::size_t total = std::accumulate(c.chunks.begin(), c.chunks.end(), std::size_t{0});
    const auto input = tone(total, c.rate);
    auto st = *ResampleState::create(c.rate);
    std::vector<float> during;
    std::size_t at = 0;
    for (auto n : c.chunks) {
      auto part = st.resample_chunk(std::span<const float>(input.data() + at, n));
      ASSERT_TRUE(part.has_value());
      during.insert(during.end(), part->begin(), part->end());
      at += n;
    }
    EXPECT_EQ(st.pending_frames(), c.pending);
    auto tail = st.flush();
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(st.pending_frames(), 0u);

    std::vector<float> converted_input(input.begin(), input.begin() + c.blocks_during * kResampleBlock);
    EXPECT_EQ(during, reference(c.rate, converted_input));
    std::vector<float> padded = input;
    padded.resize(((total + kResampleBlock - 1) / kResampleBlock) * kResampleBlock, 0.0f);
    std::vector<float> all = during;
    all.insert(all.end(), tail->begin(), tail->end());
    EXPECT_EQ(all, reference(c.rate, padded));
    if (c.pending == 0) EXPECT_TRUE(tail->empty());
  }
}

TEST(Resampler, KeepsLengthAndLoudnessOverAFewSeconds) {
  const std::uint32_t rate = 48000;
  auto st = *ResampleState::create(rate);
  std::vector<float> out;
  const std::size_t chunk = 480;  // 10 ms buffers
  for (std::size_t at = 0; at < 3 * rate; at += chunk) {
    auto part = *st.resample_chunk(tone(chunk, rate, at));
    out.insert(out.end(), part.begin(), part.end());
  }
  auto tail = *st.flush();
  out.insert(out.end(), tail.begin(), tail.end());
  EXPECT_NEAR(static_cast<double>(out.size()), 48000.0, 48000.0 * 0.01);
  double sum = 0;
  for (std::size_t i = 8000; i < 40000; ++i) sum += static_cast<double>(out[i]) * out[i];
  EXPECT_NEAR(std::sqrt(sum / 32000.0), 0.5 / std::sqrt(2.0), 0.01);
}

}  // namespace
}  // namespace orevani::audio
