#include "audio/sound_player.h"

#include "audio/miniaudio_config.h"
#include <miniaudio.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace orevani::audio {

namespace {

constexpr float kVolume = 0.3f;
constexpr std::size_t kReadBuffer = 8192;
constexpr Clock::Duration kEndSlack{2000};

struct Playback {
  ma_decoder decoder{};
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

void fill(ma_device* device, void* out, const void*, ma_uint32 frames) {
  auto* p = static_cast<Playback*>(device->pUserData);
  ma_uint64 read = 0;
  const ma_result r = ma_decoder_read_pcm_frames(&p->decoder, out, frames, &read);
  if (read < frames) {
    const ma_uint32 bpf = ma_get_bytes_per_frame(device->playback.format, device->playback.channels);
    std::memset(static_cast<char*>(out) + read * bpf, 0, (frames - read) * bpf);
  }
  if (r != MA_SUCCESS || read < frames) {
    {
      std::lock_guard lock(p->mutex);
      p->done = true;
    }
    p->cv.notify_all();
  }
}

ma_result read_file(ma_decoder* d, void* buffer, size_t bytes, size_t* got) {
  auto* f = static_cast<std::FILE*>(d->pUserData);
  *got = std::fread(buffer, 1, bytes, f);
  if (*got == 0 && bytes > 0) return std::ferror(f) ? MA_IO_ERROR : MA_AT_END;
  return MA_SUCCESS;
}

ma_result seek_file(ma_decoder* d, ma_int64 offset, ma_seek_origin origin) {
  auto* f = static_cast<std::FILE*>(d->pUserData);
  const int whence = origin == ma_seek_origin_start ? SEEK_SET : origin == ma_seek_origin_end ? SEEK_END : SEEK_CUR;
  return std::fseek(f, static_cast<long>(offset), whence) == 0 ? MA_SUCCESS : MA_IO_ERROR;
}

class MiniaudioPlayer final : public SoundPlayer {
 public:
  explicit MiniaudioPlayer(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  TextResult<void> play_file(const std::filesystem::path& path) override {
    Playback p;
    ma_device_config cfg = ma_device_config_init(ma_device_type_playback);
    cfg.playback.format = ma_format_f32;
    cfg.dataCallback = fill;
    cfg.pUserData = &p;
    ma_device device;
    if (ma_result r = ma_device_init(nullptr, &cfg, &device); r != MA_SUCCESS)
      return std::unexpected(std::string("no audio output: ") + ma_result_description(r));
    ma_device_set_master_volume(&device, kVolume);

    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
      const std::string why = std::strerror(errno);
      ma_device_uninit(&device);
      return std::unexpected(why);
    }
    std::setvbuf(file, nullptr, _IOFBF, kReadBuffer);
    ma_decoder_config dcfg = ma_decoder_config_init(ma_format_f32, device.playback.channels, device.sampleRate);
    if (ma_result r = ma_decoder_init(read_file, seek_file, file, &dcfg, &p.decoder); r != MA_SUCCESS) {
      ma_device_uninit(&device);
      std::fclose(file);
      return std::unexpected(std::string("cannot decode: ") + ma_result_description(r));
    }
    ma_uint64 frames = 0;
    (void)ma_decoder_get_length_in_pcm_frames(&p.decoder, &frames);
    const auto length = Clock::Duration(device.sampleRate ? frames * 1000 / device.sampleRate : 0);

    TextResult<void> result;
    if (ma_result r = ma_device_start(&device); r != MA_SUCCESS) {
      result = std::unexpected(std::string("cannot start playback: ") + ma_result_description(r));
    } else {
      std::unique_lock lock(p.mutex);
      clock_->wait_for(lock, p.cv, length + kEndSlack, [&p] { return p.done; });
    }
    ma_device_uninit(&device);
    ma_decoder_uninit(&p.decoder);
    std::fclose(file);
    return result;
  }

 private:
  std::shared_ptr<Clock> clock_;
};

}  // namespace

std::shared_ptr<SoundPlayer> make_miniaudio_player(std::shared_ptr<Clock> clock) {
  return std::make_shared<MiniaudioPlayer>(std::move(clock));
}

}  // namespace orevani::audio
