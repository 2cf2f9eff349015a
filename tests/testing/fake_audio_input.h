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

#include "platform/audio_input.h"

namespace orevani::platform {

// Scripted microphones for tests: the test decides what exists and pushes buffers into the
// playing stream from its own thread (standing in for the audio system's thread).
class FakeAudioInput final : public AudioInput {
 public:
  struct Device {
    std::string id;
    std::optional<std::string> name;  // none: the name cannot be read
    TextResult<InputConfig> config = InputConfig{1, 16000, SampleFormat::F32};
  };

  // --- script ---
  void add_device(Device d) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(d));
  }
  void set_default(std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    default_id_ = std::move(id);
  }
  void fail_listing(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    list_error_ = std::move(error);
  }
  void fail_build(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    build_error_ = std::move(error);
  }
  void fail_play(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    play_error_ = std::move(error);
  }

  // Delivers one buffer to the playing stream; false when no stream plays.
  template <typename T>
  bool push(const std::vector<T>& samples) {
    std::lock_guard lock(mutex_);
    if (!live_ || !live_->playing) return false;
    live_->on_data(samples.data(), samples.size());
    return true;
  }
  bool report_error(const std::string& error) {
    std::lock_guard lock(mutex_);
    if (!live_) return false;
    live_->on_error(error);
    return true;
  }
  bool playing() const {
    std::lock_guard lock(mutex_);
    return live_ && live_->playing;
  }
  int streams_built() const {
    std::lock_guard lock(mutex_);
    return built_;
  }
  std::optional<InputConfig> last_config() const {
    std::lock_guard lock(mutex_);
    return last_config_;
  }

  // --- AudioInput ---
  TextResult<AudioDeviceRef> default_input_device() override {
    std::lock_guard lock(mutex_);
    if (!default_id_) return std::unexpected(std::string("no default input device"));
    return AudioDeviceRef{*default_id_};
  }
  TextResult<std::string> device_name(const AudioDeviceRef& device) override {
    std::lock_guard lock(mutex_);
    const Device* d = find(device.id);
    if (!d || !d->name) return std::unexpected(std::string("device name unavailable"));
    return *d->name;
  }
  TextResult<std::vector<AudioDeviceRef>> input_devices() override {
    std::lock_guard lock(mutex_);
    if (list_error_) return std::unexpected(*list_error_);
    std::vector<AudioDeviceRef> out;
    for (const auto& d : devices_)
      if (d.config) out.push_back(AudioDeviceRef{d.id});
    return out;
  }
  TextResult<InputConfig> default_input_config(const AudioDeviceRef& device) override {
    std::lock_guard lock(mutex_);
    const Device* d = find(device.id);
    if (!d) return std::unexpected(std::string("The requested device is no longer available."));
    return d->config;
  }
  TextResult<std::unique_ptr<InputStream>> build_input_stream(const AudioDeviceRef&, const InputConfig& config,
                                                              InputDataCallback on_data,
                                                              StreamErrorCallback on_error) override {
    std::lock_guard lock(mutex_);
    if (build_error_) return std::unexpected(*build_error_);
    ++built_;
    last_config_ = config;
    auto stream = std::make_unique<Stream>(*this, std::move(on_data), std::move(on_error));
    live_ = stream.get();
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  struct Stream final : InputStream {
    Stream(FakeAudioInput& o, InputDataCallback d, StreamErrorCallback e)
        : owner(o), on_data(std::move(d)), on_error(std::move(e)) {}
    ~Stream() override {
      std::lock_guard lock(owner.mutex_);
      if (owner.live_ == this) owner.live_ = nullptr;
    }
    TextResult<void> play() override {
      std::lock_guard lock(owner.mutex_);
      if (owner.play_error_) return std::unexpected(*owner.play_error_);
      playing = true;
      return {};
    }
    TextResult<void> pause() override {
      std::lock_guard lock(owner.mutex_);
      playing = false;
      return {};
    }
    FakeAudioInput& owner;
    InputDataCallback on_data;
    StreamErrorCallback on_error;
    bool playing = false;
  };

  const Device* find(const std::string& id) const {
    for (const auto& d : devices_)
      if (d.id == id) return &d;
    return nullptr;
  }

  mutable std::mutex mutex_;
  std::vector<Device> devices_;
  std::optional<std::string> default_id_;
  std::optional<std::string> list_error_;
  std::optional<std::string> build_error_;
  std::optional<std::string> play_error_;
  Stream* live_ = nullptr;
  int built_ = 0;
  std::optional<InputConfig> last_config_;
};

}  // namespace orevani::platform
