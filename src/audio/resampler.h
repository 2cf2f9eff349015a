#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/app_error.h"

namespace orevani::audio {

inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::size_t kResampleBlock = 1024;

// Brings one recording's device-rate mono samples to 16 kHz. The converter takes fixed blocks
// of 1024 input frames, so output comes in bursts and the remainder waits for more input.
class ResampleState {
 public:
  // Pass-through at 16000 Hz; a device rate of 0 cannot be converted.
  static TextResult<ResampleState> create(std::uint32_t input_rate);

  ResampleState(ResampleState&&) noexcept;
  ResampleState& operator=(ResampleState&&) noexcept;
  ~ResampleState();

  // The 16 kHz samples every complete block now pending yields (possibly none).
  TextResult<std::vector<float>> resample_chunk(std::span<const float> chunk);
  // At stop: pads what is pending with zeros to a whole block and converts it; the whole output
  // of that block is returned, padding included. Empty when nothing is pending.
  TextResult<std::vector<float>> flush();

  bool passthrough() const { return converter_ == nullptr; }
  std::size_t pending_frames() const { return pending_.size(); }
  std::uint32_t input_rate() const { return input_rate_; }

 private:
  struct Converter;
  ResampleState(std::uint32_t rate, std::unique_ptr<Converter> c);
  TextResult<void> convert_block(std::span<const float> block, std::vector<float>& out);

  std::vector<float> pending_;
  std::unique_ptr<Converter> converter_;
  std::size_t next_input_size_ = kResampleBlock;
  std::uint32_t input_rate_ = kTargetRate;
  std::uint32_t output_rate_ = kTargetRate;
};

}  // namespace orevani::audio
