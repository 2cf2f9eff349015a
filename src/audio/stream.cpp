#include "audio/stream.h"

#include <memory>

#include "core/log_targets.h"
#include "core/logging.h"

namespace orevani::audio {

namespace {

constexpr const char* kTarget = log_target::kAudioCapture;

template <typename T>
platform::InputDataCallback typed_callback(std::uint16_t channels, ChunkSender tx) {
  return [channels, tx = std::move(tx)](const void* data, std::size_t samples) {
    tx.send(mix_to_mono(static_cast<const T*>(data), samples, channels));
  };
}

}  // namespace

std::optional<platform::InputDataCallback> make_input_callback(platform::SampleFormat format, std::uint16_t channels,
                                                               ChunkSender tx) {
  using platform::SampleFormat;
  switch (format) {
    case SampleFormat::I16: return typed_callback<std::int16_t>(channels, std::move(tx));
    case SampleFormat::I32: return typed_callback<std::int32_t>(channels, std::move(tx));
    case SampleFormat::U8: return typed_callback<std::uint8_t>(channels, std::move(tx));
    case SampleFormat::U16: return typed_callback<std::uint16_t>(channels, std::move(tx));
    case SampleFormat::F32: return typed_callback<float>(channels, std::move(tx));
    default: return std::nullopt;
  }
}

void on_stream_error(const std::string& error) { log::error(kTarget, "音声ストリームエラー: {}", error); }

}  // namespace orevani::audio
