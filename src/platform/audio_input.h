#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace orevani::platform {

// Sample formats an input device can deliver; the names are what the logs show.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

inline std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

// A device as the audio system identifies it (opaque to everyone but the implementation).
struct AudioDeviceRef {
  std::string id;
  friend bool operator==(const AudioDeviceRef&, const AudioDeviceRef&) = default;
};

// A device's default input configuration.
struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// One delivered buffer: `samples` interleaved values (not frames) in the stream's format.
// Runs on the audio system's thread.
using InputDataCallback = std::function<void(const void* data, std::size_t samples)>;
// A buffer could not be fetched, or the device went away (the stream has then stopped).
using StreamErrorCallback = std::function<void(const std::string& error)>;

class InputStream {
 public:
  // Stops the stream; no callback runs once the destructor has returned.
  virtual ~InputStream() = default;
  virtual TextResult<void> play() = 0;
  virtual TextResult<void> pause() = 0;
};

// Microphones: the default one, the list, configurations and streams.
class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // The system's current default input device; an error when there is none.
  virtual TextResult<AudioDeviceRef> default_input_device() = 0;
  virtual TextResult<std::string> device_name(const AudioDeviceRef& device) = 0;
  // Every device offering at least one input configuration, in the system's order.
  virtual TextResult<std::vector<AudioDeviceRef>> input_devices() = 0;
  virtual TextResult<InputConfig> default_input_config(const AudioDeviceRef& device) = 0;
  // Builds a stopped stream with the library's default buffer size.
  virtual TextResult<std::unique_ptr<InputStream>> build_input_stream(const AudioDeviceRef& device,
                                                                      const InputConfig& config,
                                                                      InputDataCallback on_data,
                                                                      StreamErrorCallback on_error) = 0;
};

}  // namespace orevani::platform
