#include "audio/miniaudio_input.h"

#include "audio/miniaudio_config.h"
#include <miniaudio.h>

#include <atomic>
#include <cstring>
#include <expected>
#include <mutex>
#include <span>

#include <fmt/format.h>

namespace orevani::audio {

namespace {

using platform::AudioDeviceRef;
using platform::InputConfig;
using platform::SampleFormat;

std::string describe(ma_result r) { return ma_result_description(r); }

AudioDeviceRef to_ref(const ma_device_id& id) {
  return AudioDeviceRef{std::string(reinterpret_cast<const char*>(&id), sizeof(id))};
}

ma_device_id to_id(const AudioDeviceRef& ref) {
  ma_device_id id;
  std::memset(&id, 0, sizeof(id));
  std::memcpy(&id, ref.id.data(), std::min(ref.id.size(), sizeof(id)));
  return id;
}

// Formats miniaudio has no callback of ours for are asked for as 32-bit signed or float;
// miniaudio converts.
SampleFormat from_ma(ma_format f) {
  switch (f) {
    case ma_format_u8: return SampleFormat::U8;
    case ma_format_s16: return SampleFormat::I16;
    case ma_format_s24:
    case ma_format_s32: return SampleFormat::I32;
    default: return SampleFormat::F32;
  }
}

ma_format to_ma(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8: return ma_format_u8;
    case SampleFormat::I16: return ma_format_s16;
    case SampleFormat::I32: return ma_format_s32;
    case SampleFormat::F32: return ma_format_f32;
    default: return ma_format_unknown;
  }
}

class MaStream final : public platform::InputStream {
 public:
  MaStream(platform::InputDataCallback d, platform::StreamErrorCallback e, std::uint16_t channels)
      : on_data_(std::move(d)), on_error_(std::move(e)), channels_(channels) {}
  ~MaStream() override {
    if (initialised_) {
      stopping_ = true;
      ma_device_uninit(&device_);
    }
  }

  TextResult<void> init(ma_context* ctx, const ma_device_id& id, const InputConfig& config) {
    ma_device_config cfg = ma_device_config_init(ma_device_type_capture);
    cfg.capture.pDeviceID = &id;
    cfg.capture.format = to_ma(config.format);
    cfg.capture.channels = config.channels;
    cfg.capture.shareMode = ma_share_mode_shared;
    cfg.sampleRate = config.sample_rate;
    // The sound server keeps periods x period of captured sound for us (30 ms by default): a busy
    // machine that is late by more than that loses speech. Chunks still come every 10 ms.
    cfg.periodSizeInMilliseconds = 10;
    cfg.periods = 25;
    cfg.dataCallback = &MaStream::data;
    cfg.notificationCallback = &MaStream::notify;
    cfg.pUserData = this;
    if (cfg.capture.format == ma_format_unknown) return std::unexpected(std::string("unsupported sample format"));
    const ma_result r = ma_device_init(ctx, &cfg, &device_);
    if (r != MA_SUCCESS) return std::unexpected(describe(r));
    initialised_ = true;
    return {};
  }

  TextResult<void> play() override {
    stopping_ = false;
    const ma_result r = ma_device_start(&device_);
    if (r != MA_SUCCESS) return std::unexpected(describe(r));
    return {};
  }
  TextResult<void> pause() override {
    stopping_ = true;
    const ma_result r = ma_device_stop(&device_);
    if (r != MA_SUCCESS) return std::unexpected(describe(r));
    return {};
  }

 private:
  static void data(ma_device* d, void*, const void* input, ma_uint32 frames) {
    auto* self = static_cast<MaStream*>(d->pUserData);
    if (input && frames > 0) self->on_data_(input, static_cast<std::size_t>(frames) * self->channels_);
  }
  static void notify(const ma_device_notification* n) {
    auto* self = static_cast<MaStream*>(n->pDevice->pUserData);
    // A stop we did not ask for: the device went away.
    if (n->type == ma_device_notification_type_stopped && !self->stopping_)
      self->on_error_("The requested device is no longer available. For example, it has been unplugged.");
  }

  ma_device device_{};
  bool initialised_ = false;
  std::atomic<bool> stopping_{false};
  platform::InputDataCallback on_data_;
  platform::StreamErrorCallback on_error_;
  std::uint16_t channels_;
};

class MiniaudioInput final : public platform::AudioInput {
 public:
  ~MiniaudioInput() override { ma_context_uninit(&ctx_); }

  TextResult<void> init() {
    ma_context_config cfg = ma_context_config_init();
    cfg.pulse.pApplicationName = "Orevani";
    cfg.pulse.tryAutoSpawn = MA_FALSE;
    const ma_backend backends[] = {ma_backend_pulseaudio, ma_backend_alsa};
    const ma_result r = ma_context_init(backends, 2, &cfg, &ctx_);
    if (r != MA_SUCCESS) return std::unexpected(describe(r));
    return {};
  }

  std::string backend() const { return ma_get_backend_name(ctx_.backend); }

  // The device the backend marks as default, else the first one. Asking the backend for the
  // default device directly crashes inside PulseAudio's source callback when there is no source.
  TextResult<AudioDeviceRef> default_input_device() override {
    std::lock_guard lock(mutex_);
    const auto capture = capture_devices();
    if (!capture) return std::unexpected(describe(capture.error()));
    if (capture->empty()) return std::unexpected(std::string("no capture device"));
    for (const ma_device_info& info : *capture)
      if (info.isDefault) return to_ref(info.id);
    return to_ref(capture->front().id);
  }

  TextResult<std::string> device_name(const AudioDeviceRef& device) override {
    std::lock_guard lock(mutex_);
    ma_device_info info;
    const ma_device_id id = to_id(device);
    const ma_result r = ma_context_get_device_info(&ctx_, ma_device_type_capture, &id, &info);
    if (r != MA_SUCCESS) return std::unexpected(describe(r));
    return std::string(info.name);
  }

  TextResult<std::vector<AudioDeviceRef>> input_devices() override {
    std::lock_guard lock(mutex_);
    const auto capture = capture_devices();
    if (!capture)
      return std::unexpected(fmt::format("A backend-specific error has occurred: {}", describe(capture.error())));
    std::vector<AudioDeviceRef> out;
    for (const ma_device_info& info : *capture) out.push_back(to_ref(info.id));
    return out;
  }

  TextResult<InputConfig> default_input_config(const AudioDeviceRef& device) override {
    std::lock_guard lock(mutex_);
    ma_device_info info;
    const ma_device_id id = to_id(device);
    const ma_result r = ma_context_get_device_info(&ctx_, ma_device_type_capture, &id, &info);
    if (r != MA_SUCCESS) return std::unexpected(describe(r));
    if (info.nativeDataFormatCount == 0) return std::unexpected(std::string("the device reports no input format"));
    const auto& f = info.nativeDataFormats[0];
    return InputConfig{static_cast<std::uint16_t>(f.channels), f.sampleRate, from_ma(f.format)};
  }

  TextResult<std::unique_ptr<platform::InputStream>> build_input_stream(const AudioDeviceRef& device,
                                                                        const InputConfig& config,
                                                                        platform::InputDataCallback on_data,
                                                                        platform::StreamErrorCallback on_error) override {
    auto stream = std::make_unique<MaStream>(std::move(on_data), std::move(on_error), config.channels);
    const ma_device_id id = to_id(device);
    std::lock_guard lock(mutex_);
    if (auto r = stream->init(&ctx_, id, config); !r) return std::unexpected(r.error());
    return std::unique_ptr<platform::InputStream>(std::move(stream));
  }

 private:
  // The backend's capture devices (valid until the next query; callers hold mutex_).
  std::expected<std::span<ma_device_info>, ma_result> capture_devices() {
    ma_device_info* playback = nullptr;
    ma_device_info* capture = nullptr;
    ma_uint32 playback_count = 0;
    ma_uint32 capture_count = 0;
    const ma_result r = ma_context_get_devices(&ctx_, &playback, &playback_count, &capture, &capture_count);
    if (r != MA_SUCCESS) return std::unexpected(r);
    return std::span<ma_device_info>(capture, capture_count);
  }

  std::mutex mutex_;
  ma_context ctx_{};
};

}  // namespace

TextResult<std::shared_ptr<platform::AudioInput>> make_miniaudio_input(std::string* backend) {
  auto input = std::make_shared<MiniaudioInput>();
  if (auto r = input->init(); !r) return std::unexpected(r.error());
  if (backend) *backend = input->backend();
  return std::shared_ptr<platform::AudioInput>(std::move(input));
}

}  // namespace orevani::audio
