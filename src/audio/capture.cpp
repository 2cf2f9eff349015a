// g++ 12 takes a command moved out of the queue (a std::variant) for maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "audio/capture.h"
#pragma GCC diagnostic pop

#include <cmath>
#include <limits>
#include <system_error>

#include "audio/capture_worker.h"
#include "audio/devices.h"
#include "core/event_names.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "vad/silero.h"

namespace orevani::audio {

namespace {

constexpr const char* kTarget = log_target::kAudioCapture;
constexpr Clock::Duration kSampleWait{5};
constexpr std::uint64_t kOnsetFrames = 2;
constexpr std::uint64_t kHangoverFrames = 15;

TextResult<std::unique_ptr<vad::VoiceActivityDetector>> load_silero(const std::string& path) {
  auto r = vad::load_silero_vad(path);
  if (!r) return std::unexpected(r.error());
  return std::unique_ptr<vad::VoiceActivityDetector>(std::move(*r));
}

}  // namespace

std::uint32_t silence_threshold_frames(std::uint32_t seconds) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (seconds > kMax / kFramesPerSecond) return kMax;
  return seconds * kFramesPerSecond;
}

float chunk_level(std::span<const float> chunk) {
  if (chunk.empty()) return 0.0f;
  double sum = 0.0;
  for (float s : chunk) sum += static_cast<double>(s) * s;
  const double rms = std::sqrt(sum / static_cast<double>(chunk.size()));
  if (std::isnan(rms)) return 1.0f;
  return static_cast<float>(std::min(rms, 1.0));
}

CaptureWorker::CaptureWorker(CaptureEnvironment env, std::string vad_model_path)
    : env_(std::move(env)), model_path_(std::move(vad_model_path)) {
  if (!env_.clock) env_.clock = real_clock();
  if (!env_.load_detector) env_.load_detector = load_silero;
  frame_buffer_.reserve(2 * kVadFrame);
  last_level_ = env_.clock->now();
}

CaptureWorker::~CaptureWorker() { release_all(); }

void CaptureWorker::release_all() {
  stream_.reset();
  samples_.reset();
  converter_.reset();
  silence_tx_.reset();
  recording_ = false;
}

void CaptureWorker::run(Receiver<CaptureCommand>& commands, std::stop_token stop) {
  log::info(kTarget, "音声キャプチャスレッドを起動しました");
  last_level_ = env_.clock->now();
  while (!stop.stop_requested()) {
    std::expected<CaptureCommand, RecvError> cmd = std::unexpected(RecvError::Empty);
    bool keep_going = true;
    // An exception from the device or a converter drops the recording; the thread keeps serving.
    try {
      if (!recording_) {
        // Nothing to record: sleep until a command, the queue's end or the stop request.
        cmd = commands.recv(stop);
      } else {
        pump(kSampleWait);
        cmd = commands.try_recv();
      }
      if (!cmd) {
        if (cmd.error() == RecvError::Closed || cmd.error() == RecvError::Stopped) break;
        continue;
      }
      keep_going = execute(std::move(*cmd));
    } catch (const std::exception& e) {
      log::error(kTarget, "音声キャプチャで例外が発生しました: {}", e.what());
      abandon_recording();
    } catch (...) {
      log::error(kTarget, "音声キャプチャで例外が発生しました: {}", "unknown exception");
      abandon_recording();
    }
    if (!keep_going) break;
  }
  // A recording still running is dropped without a reply.
  stream_.reset();
  log::info(kTarget, "音声キャプチャスレッドを終了しました");
  release_all();
}

bool CaptureWorker::execute(CaptureCommand command) {
  if (auto* s = std::get_if<CaptureCommand::Start>(&command.value)) {
    start(std::move(*s));
    return true;
  }
  if (auto* s = std::get_if<CaptureCommand::Stop>(&command.value)) {
    stop(std::move(*s));
    return true;
  }
  if (recording_) {
    // Nothing sends Shutdown mid-recording; if it comes, drop the recording and keep serving.
    abandon_recording();
    return true;
  }
  samples_.reset();
  converter_.reset();
  silence_tx_.reset();
  log::debug(kTarget, "音声キャプチャ: シャットダウン");
  return false;
}

void CaptureWorker::start_failed(std::string text) {
  silence_tx_.reset();
  start_failure_ = std::move(text);
}

void CaptureWorker::start(CaptureCommand::Start cmd) {
  if (recording_) {
    log::warn(kTarget, "既に録音中です");
    return;  // cmd (and its silence sender) goes here
  }
  auto& input = *env_.input;
  auto device = input.default_input_device();
  if (!device) {
    log::error(kTarget, "マイクが検出されません");
    return start_failed("マイクが検出されません");
  }
  auto config = input.default_input_config(*device);
  if (!config) {
    const std::string text = fmt::format("マイク設定の取得に失敗: {}", config.error());
    log::error(kTarget, "{}", text);
    return start_failed(text);
  }

  auto [chunk_tx, chunk_rx] = sample_channel();
  samples_ = std::move(chunk_rx);

  auto converter = ResampleState::create(config->sample_rate);
  if (!converter) {
    const std::string text =
        fmt::format("リサンプラー初期化エラー: {}", fmt::format("リサンプラーの作成に失敗: {}", converter.error()));
    log::error(kTarget, "{}", text);
    return start_failed(text);
  }
  converter_ = std::move(*converter);
  recording_buffer_.clear();
  frame_buffer_.clear();

  if (cmd.silence_auto_stop) {
    if (!detector_loaded_) {
      log::info(kTarget, "Silero VADモデルを読み込んでいます: {}", model_path_);
      auto loaded = env_.load_detector(model_path_);
      if (loaded) {
        detector_ = std::make_unique<vad::DebouncedDetector>(std::move(*loaded), kOnsetFrames, kHangoverFrames);
        detector_loaded_ = true;
        log::info(kTarget, "Silero VADモデルの読み込みが完了しました");
      } else {
        log::error(kTarget, "VADモデルの読み込みに失敗: {}", loaded.error());
      }
    }
    if (detector_loaded_) detector_->reset();
    silence_threshold_ = silence_threshold_frames(cmd.silence_threshold_sec);
    silent_frames_ = 0;
    armed_ = true;
    reported_ = false;
    silence_tx_ = std::move(cmd.vad_stop_tx);
    log::info(kTarget, "無音自動停止: ON (閾値: {}秒)", cmd.silence_threshold_sec);
  } else {
    silence_tx_.reset();
    armed_ = false;
    log::info(kTarget, "無音自動停止: OFF");
  }

  auto on_data = make_input_callback(config->format, config->channels, std::move(chunk_tx));
  if (!on_data) {
    const std::string text =
        fmt::format("未対応のサンプルフォーマット: {}", platform::sample_format_name(config->format));
    log::error(kTarget, "{}", text);
    return start_failed(text);
  }
  auto stream = input.build_input_stream(*device, *config, std::move(*on_data), on_stream_error);
  if (!stream) {
    const std::string text = fmt::format("ストリーム構築に失敗: {}", stream.error());
    log::error(kTarget, "{}", text);
    return start_failed(text);
  }
  if (auto played = (*stream)->play(); !played) {
    const std::string text = fmt::format("ストリーム再生の開始に失敗: {}", played.error());
    log::error(kTarget, "{}", text);
    stream->reset();
    return start_failed(text);
  }
  stream_ = std::move(*stream);
  recording_ = true;
  start_failure_.reset();
  log::info(kTarget, "録音開始 ({}Hz, {}ch, {})", config->sample_rate, config->channels,
            platform::sample_format_name(config->format));
}

void CaptureWorker::stop(CaptureCommand::Stop cmd) {
  if (!recording_) {
    if (start_failure_) {
      cmd.reply_tx.send(std::unexpected(CaptureError{CaptureError::Kind::StartFailed, *start_failure_}));
      start_failure_.reset();
    } else {
      cmd.reply_tx.send(std::unexpected(CaptureError{CaptureError::Kind::NotRecording, std::string(kNotRecordingText)}));
    }
    return;
  }
  if (stream_) (void)stream_->pause();
  stream_.reset();
  while (true) {
    auto chunk = samples_.try_recv();
    if (!chunk) break;
    if (auto out = converter_->resample_chunk(*chunk))
      recording_buffer_.insert(recording_buffer_.end(), out->begin(), out->end());
  }
  if (converter_) {
    if (auto tail = converter_->flush())
      recording_buffer_.insert(recording_buffer_.end(), tail->begin(), tail->end());
    else
      log::warn(kTarget, "リサンプリングフラッシュエラー: {}", tail.error());
  }
  std::vector<float> samples;
  samples.swap(recording_buffer_);
  const double seconds = static_cast<double>(samples.size()) / 16000.0;
  log::info(kTarget, "録音停止: {:.1f}秒 ({} サンプル, 16kHz)", seconds, samples.size());
  cmd.reply_tx.send(std::move(samples));
  samples_.reset();
  converter_.reset();
  recording_ = false;
  silence_tx_.reset();
}

void CaptureWorker::abandon_recording() {
  if (stream_) (void)stream_->pause();
  stream_.reset();
  recording_buffer_.clear();
  frame_buffer_.clear();
  samples_.reset();
  converter_.reset();
  silence_tx_.reset();
  recording_ = false;
}

CaptureWorker::Pump CaptureWorker::pump(Clock::Duration wait) {
  if (!recording_ || !samples_) return Pump::NotRecording;
  auto chunk = samples_.recv_for(*env_.clock, wait);
  if (chunk) {
    process_chunk(*chunk);
    return Pump::Processed;
  }
  if (chunk.error() == RecvError::Closed) {
    log::warn(kTarget, "サンプルチャネル切断");
    recording_ = false;
    return Pump::Disconnected;
  }
  return Pump::Timeout;
}

void CaptureWorker::process_chunk(const Chunk& chunk) {
  Clock& clock = *env_.clock;
  const auto now = clock.now();
  if (now >= last_level_ && now - last_level_ >= kLevelInterval) {
    if (env_.events) (void)env_.events->emit(event_names::kAudioLevel, Json(chunk_level(chunk)));
    last_level_ = clock.now();
  }
  auto converted = converter_->resample_chunk(chunk);
  if (!converted) {
    log::error(kTarget, "リサンプリングエラー: {}", converted.error());
    return;
  }
  recording_buffer_.insert(recording_buffer_.end(), converted->begin(), converted->end());
  if (armed_ && detector_loaded_) detect(*converted);
}

void CaptureWorker::detect(const std::vector<float>& converted) {
  frame_buffer_.insert(frame_buffer_.end(), converted.begin(), converted.end());
  std::size_t offset = 0;
  for (; frame_buffer_.size() - offset >= kVadFrame; offset += kVadFrame) {
    auto verdict = detector_->compute(std::span<const float>(frame_buffer_.data() + offset, kVadFrame));
    if (!verdict) {
      log::error(kTarget, "VAD推論エラー: {}", verdict.error());
      continue;
    }
    if (reported_) continue;
    if (!*verdict) {
      silent_frames_ = 0;
      continue;
    }
    if (silent_frames_ < std::numeric_limits<std::uint32_t>::max()) ++silent_frames_;
    if (silent_frames_ >= silence_threshold_) {
      log::info(kTarget, "無音自動停止: {}フレーム ({}秒) の無音を検出", silent_frames_,
                static_cast<double>(silent_frames_) * 0.03);
      (void)silence_tx_.send(SilenceMessage{});
      reported_ = true;
    }
  }
  frame_buffer_.erase(frame_buffer_.begin(), frame_buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
}

AppResult<AudioCaptureHandle> start_audio_capture(CaptureEnvironment env, std::string vad_model_path) {
  auto [tx, rx] = channel<CaptureCommand>();
  auto& input = *env.input;
  auto device = input.default_input_device();
  if (!device) return std::unexpected(AppError::microphone_not_found());
  auto name = input.device_name(*device);
  log::info(kTarget, "デフォルトマイクを検出: {}", name ? *name : std::string("不明"));
  if (auto devices = list_input_devices(input)) {
    log::info(kTarget, "検出されたマイクデバイス:");
    for (const auto& d : *devices) log::info(kTarget, "  - {}{}", d.name, d.is_default ? " (デフォルト)" : "");
  } else {
    log::warn(kTarget, "マイクデバイス一覧の取得に失敗: {}", devices.error().message());
  }
  auto worker = std::make_shared<CaptureWorker>(std::move(env), std::move(vad_model_path));
  auto thread = ServiceThread::start("audio-capture", [worker, rx = std::move(rx)](std::stop_token stop) mutable {
    worker->run(rx, stop);
  });
  if (!thread) return std::unexpected(AppError::audio_stream_start(thread.error()));
  return AudioCaptureHandle(std::move(tx), std::make_shared<ServiceThread>(std::move(*thread)));
}

bool AudioCaptureHandle::stop(Clock::Duration limit, Clock* clock) const { return !thread_ || thread_->stop(limit, clock); }

}  // namespace orevani::audio
