#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "platform/audio_input.h"

namespace orevani::audio {

// One delivered buffer, mixed to mono, at the device's rate.
using Chunk = std::vector<float>;
using ChunkSender = Sender<Chunk>;
using ChunkReceiver = Receiver<Chunk>;

// Chunks the capture thread has not taken yet; beyond this the callback drops new ones.
inline constexpr std::size_t kSampleQueueBound = 256;

inline std::pair<ChunkSender, ChunkReceiver> sample_channel() { return channel<Chunk>(kSampleQueueBound); }

// One sample to full scale ±1.0; integers map to -1.0 up to just under 1.0.
inline float to_f32(float x) { return x; }
inline float to_f32(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }
inline float to_f32(std::int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); }
inline float to_f32(std::uint16_t x) {
  return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(x ^ 0x8000u))) / 32768.0f;
}
inline float to_f32(std::uint8_t x) {
  return static_cast<float>(static_cast<std::int8_t>(static_cast<std::uint8_t>(x ^ 0x80u))) / 128.0f;
}

// Mixes interleaved samples to mono: each frame of `channels` values gives their sum divided by
// `channels` (also for a shorter last frame).
template <typename T>
Chunk mix_to_mono(const T* data, std::size_t samples, std::uint16_t channels) {
  Chunk out;
  if (channels <= 1) {
    out.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = to_f32(data[i]);
    return out;
  }
  out.resize((samples + channels - 1) / channels);
  const float count = static_cast<float>(channels);
  for (std::size_t f = 0, i = 0; f < out.size(); ++f) {
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels && i < samples; ++c, ++i) sum += to_f32(data[i]);
    out[f] = sum / count;
  }
  return out;
}

// The data callback for a sample format: converts, mixes and offers the chunk without waiting
// (a full or closed queue drops it). None for formats we do not take.
std::optional<platform::InputDataCallback> make_input_callback(platform::SampleFormat format, std::uint16_t channels,
                                                               ChunkSender tx);

// The stream's error callback: logs and nothing else.
void on_stream_error(const std::string& error);

}  // namespace orevani::audio
