#include "audio/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <string>

namespace orevani::audio {

struct ResampleState::Converter {
  soxr_t handle = nullptr;
  std::vector<float> scratch;
  ~Converter() {
    if (handle) soxr_delete(handle);
  }
};

ResampleState::ResampleState(std::uint32_t rate, std::unique_ptr<Converter> c)
    : converter_(std::move(c)), input_rate_(rate) {
  pending_.reserve(2 * kResampleBlock);
}
ResampleState::ResampleState(ResampleState&&) noexcept = default;
ResampleState& ResampleState::operator=(ResampleState&&) noexcept = default;
ResampleState::~ResampleState() = default;

TextResult<ResampleState> ResampleState::create(std::uint32_t input_rate) {
  if (input_rate == kTargetRate) return ResampleState(input_rate, nullptr);
  if (input_rate == 0) return std::unexpected(std::string("input sample rate must be greater than zero"));
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t handle = soxr_create(input_rate, kTargetRate, 1, &error, &io, &quality, &runtime);
  if (error || !handle) {
    if (handle) soxr_delete(handle);
    return std::unexpected(std::string(error ? error : "soxr_create failed"));
  }
  auto c = std::make_unique<Converter>();
  c->handle = handle;
  // Room for a whole block's output at any ratio, plus the converter's burst.
  c->scratch.resize(kResampleBlock * kTargetRate / input_rate + 2 * kResampleBlock);
  return ResampleState(input_rate, std::move(c));
}

TextResult<void> ResampleState::convert_block(std::span<const float> block, std::vector<float>& out) {
  std::size_t offset = 0;
  // One call normally takes the whole block; loop in case the converter hands back early.
  while (true) {
    std::size_t used = 0;
    std::size_t produced = 0;
    soxr_error_t error = soxr_process(converter_->handle, block.data() + offset, block.size() - offset, &used,
                                      converter_->scratch.data(), converter_->scratch.size(), &produced);
    if (error) return std::unexpected(std::string(error));
    out.insert(out.end(), converter_->scratch.begin(), converter_->scratch.begin() + produced);
    offset += used;
    if (offset >= block.size() && produced < converter_->scratch.size()) break;
    if (used == 0 && produced == 0) break;
  }
  next_input_size_ = kResampleBlock;
  return {};
}

TextResult<std::vector<float>> ResampleState::resample_chunk(std::span<const float> chunk) {
  if (!converter_) return std::vector<float>(chunk.begin(), chunk.end());
  pending_.insert(pending_.end(), chunk.begin(), chunk.end());
  std::vector<float> out;
  std::size_t taken = 0;
  while (pending_.size() - taken >= next_input_size_) {
    std::span<const float> block(pending_.data() + taken, next_input_size_);
    taken += next_input_size_;
    if (auto r = convert_block(block, out); !r) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
      return std::unexpected("リサンプリング処理エラー: " + r.error());
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
  return out;
}

TextResult<std::vector<float>> ResampleState::flush() {
  std::vector<float> out;
  if (!converter_ || pending_.empty()) return out;
  std::vector<float> block = std::move(pending_);
  pending_.clear();
  block.resize(next_input_size_, 0.0f);
  if (auto r = convert_block(block, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace orevani::audio
