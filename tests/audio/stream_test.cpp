#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audio/stream.h"
#include "core/logging.h"
#include "testing/log_capture.h"

namespace orevani::audio {
namespace {

using platform::SampleFormat;

struct Buffer {
  std::vector<unsigned char> bytes;
  std::size_t samples = 0;
};

template <typename T>
Buffer buffer_of(std::vector<T> v) {
  Buffer b;
  b.samples = v.size();
  b.bytes.resize(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(b.bytes.data(), v.data(), b.bytes.size());
  return b;
}

struct ConversionCase {
  const char* name;
  SampleFormat format;
  std::uint16_t channels;
  Buffer input;
  std::vector<float> expected;
};

TEST(InputCallback, ConvertsEveryFormatAndMixesToMono) {
  const ConversionCase cases[] = {
      {"f32 mono unchanged", SampleFormat::F32, 1, buffer_of<float>({0.5f, -0.25f, 1.5f}), {0.5f, -0.25f, 1.5f}},
      {"i16 mono", SampleFormat::I16, 1, buffer_of<std::int16_t>({0, 16384, -32768, 32767}),
       {0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}},
      {"i16 stereo extremes", SampleFormat::I16, 2, buffer_of<std::int16_t>({32767, -32768}),
       {(32767.0f / 32768.0f - 1.0f) / 2.0f}},
      {"i32 mono", SampleFormat::I32, 1,
       buffer_of<std::int32_t>({std::numeric_limits<std::int32_t>::min(), 1 << 30, 0}), {-1.0f, 0.5f, 0.0f}},
      {"u16 mono centre and ends", SampleFormat::U16, 1, buffer_of<std::uint16_t>({0x8000, 0, 0xFFFF}),
       {0.0f, -1.0f, 32767.0f / 32768.0f}},
      {"u8 mono centre and ends", SampleFormat::U8, 1, buffer_of<std::uint8_t>({128, 0, 255}),
       {0.0f, -1.0f, 127.0f / 128.0f}},
      {"u8 stereo, short last frame still divided by two", SampleFormat::U8, 2, buffer_of<std::uint8_t>({255, 255, 0}),
       {127.0f / 128.0f, -0.5f}},
      {"f32 three channels", SampleFormat::F32, 3, buffer_of<float>({0.3f, 0.6f, 0.9f, 0.3f}), {0.6f, 0.1f}},
      {"empty buffer", SampleFormat::I16, 2, buffer_of<std::int16_t>({}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = sample_channel();
    auto cb = make_input_callback(c.format, c.channels, tx);
    ASSERT_TRUE(cb.has_value());
    (*cb)(c.input.bytes.data(), c.input.samples);
    auto chunk = rx.try_recv();
    ASSERT_TRUE(chunk.has_value());
    ASSERT_EQ(chunk->size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR((*chunk)[i], c.expected[i], 1e-6f) << i;
  }
}

TEST(InputCallback, RefusesFormatsItDoesNotTake) {
  for (auto f : {SampleFormat::I8, SampleFormat::I64, SampleFormat::U32, SampleFormat::U64, SampleFormat::F64}) {
    auto [tx, rx] = sample_channel();
    EXPECT_FALSE(make_input_callback(f, 1, tx).has_value()) << sample_format_name(f);
  }
}

TEST(InputCallback, DropsChunksWhileTheQueueIsFullAndNeverWaits) {
  auto [tx, rx] = sample_channel();
  auto cb = *make_input_callback(SampleFormat::F32, 1, tx);
  const float one = 1.0f;
  for (std::size_t i = 0; i < kSampleQueueBound + 10; ++i) cb(&one, 1);
  std::size_t taken = 0;
  while (rx.try_recv()) ++taken;
  EXPECT_EQ(taken, kSampleQueueBound);
  cb(&one, 1);  // room again once the thread caught up
  EXPECT_TRUE(rx.try_recv().has_value());
}

// The device goes on delivering after the capture thread let go of its end: each buffer is
// dropped on the spot, nothing is kept for a reader that will never come, and the device's thread
// neither throws nor logs a line a hundred times a second.
TEST(InputCallback, ClosedQueueDropsSilently) {
  auto state = std::make_shared<detail::ChannelState<Chunk>>();
  state->bound = kSampleQueueBound;
  ChunkSender tx(state);
  ChunkReceiver(state).reset();
  auto cb = *make_input_callback(SampleFormat::F32, 1, tx);
  log::Capture logged;
  const float one = 1.0f;
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(cb(&one, 1));
  EXPECT_TRUE(tx.is_closed());
  EXPECT_TRUE(state->items.empty());  // no other thread: read without the lock
  EXPECT_TRUE(logged.lines().empty());
}

}  // namespace
}  // namespace orevani::audio
