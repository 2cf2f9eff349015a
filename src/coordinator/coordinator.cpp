#include "coordinator/coordinator.h"

#include <chrono>

#include "coordinator/error_kind.h"
#include "coordinator/processing.h"
#include "core/event_names.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "services/settings_service.h"

namespace orevani {
namespace {

constexpr std::string_view kTarget = log_target::kCoordinator;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kDebounce{30};
constexpr milliseconds kRecordingWait{100};
constexpr seconds kMaxRecording{360};
constexpr milliseconds kStopReplyLimit{5000};
constexpr std::size_t kSampleRate = 16000;

class TranscriptionCoordinator {
 public:
  TranscriptionCoordinator(Receiver<CoordinatorCommand> rx, std::shared_ptr<const CoordinatorDeps> deps,
                           std::shared_ptr<SharedRecordingState> state)
      : rx_(std::move(rx)), deps_(std::move(deps)), state_(std::move(state)) {
    last_command_ = clock().now() - seconds(1);
  }

  void run(std::stop_token stop) {
    log::info(kTarget, "TranscriptionCoordinator を起動しました");
    while (true) {
      // Idle, nothing is timed: sleep until a command, the queue's end or the stop request.
      const auto command = recording_started_ || silence_
                               ? rx_.recv_until(clock(), clock().now() + kRecordingWait, stop)
                               : rx_.recv(stop);
      if (!command && (command.error() == RecvError::Closed || command.error() == RecvError::Stopped)) {
        if (command.error() == RecvError::Closed) log::info(kTarget, "Coordinatorチャネルが切断されました。終了します");
        else log::info(kTarget, "Coordinatorの停止が要求されました。終了します");
        if (state_->read() == RecordingState::Recording) {
          log::warn(kTarget, "Coordinator終了時に録音中でした。強制停止します");
          guarded([&] { do_stop_recording(); });
        }
        return;
      }
      guarded([&] {
        if (!command) on_wait_timeout();
        else on_command(*command);
      });
    }
  }

 private:
  Clock& clock() const { return *deps_->clock; }

  // An exception from one step must not end the thread (and with it every later dictation).
  template <typename F>
  void guarded(F&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      log::error(kTarget, "Coordinatorの処理中に例外が発生しました: {}", e.what());
    } catch (...) {
      log::error(kTarget, "Coordinatorの処理中に例外が発生しました: {}", "unknown exception");
    }
  }

  void on_wait_timeout() {
    if (recording_started_) {
      const auto elapsed = std::chrono::duration_cast<seconds>(clock().now() - *recording_started_);
      if (elapsed >= kMaxRecording) {
        log::warn(kTarget, "最大録音時間 ({}秒) に達しました。自動停止します", kMaxRecording.count());
        do_stop_recording();
      }
    }
    if (silence_ && silence_->take() && state_->read() == RecordingState::Recording) {
      log::info(kTarget, "VADから無音自動停止通知を受信しました");
      do_stop_recording();
    }
  }

  void on_command(CoordinatorCommand command) {
    const auto now = clock().now();
    const auto elapsed = now > last_command_ ? now - last_command_ : Clock::Duration(0);
    if (elapsed < kDebounce) {
      log::debug(kTarget, "イベントをデバウンス: {}", command_log_name(command));
      return;
    }
    last_command_ = now;
    const RecordingState state = state_->read();
    if (command == CoordinatorCommand::StartRecording) {
      if (state == RecordingState::Idle)
        do_start_recording();
      else
        log::debug(kTarget, "録音開始要求を無視（既に録音中またはProcessing中）");
    } else {
      if (state == RecordingState::Recording)
        do_stop_recording();
      else
        log::debug(kTarget, "録音停止要求を無視（録音中ではない）");
    }
  }

  void set_recording_state(RecordingState next) {
    std::lock_guard lock(state_->mutex);
    log::info(kTarget, "状態遷移: {} → {}", state_log_name(state_->value), state_log_name(next));
    state_->value = next;
    if (emit_recording_state_changed(deps_->events.get(), next))
      log::info(kTarget, "recording-state-changedイベントを発行: {}", state_log_name(next));
    else
      log::error(kTarget, "recording-state-changedイベントの発行に失敗: {}", "イベントを配信できませんでした");
  }

  void update_tray() const {
    if (deps_->update_tray_icon) deps_->update_tray_icon();
  }

  // Reads sound_effect (on the reading connection) and plays the cue when it is on.
  void play_sound(coordinator::SoundCue cue) const {
    if (!read_settings_or_default(deps_->database).sound_effect) {
      log::debug(log_target::kSoundService, "効果音はOFFです。スキップします");
      return;
    }
    if (deps_->sounds) deps_->sounds->play(cue);
  }

  void fail_preflight(TranscriptionErrorKind kind, std::string_view language) {
    if (deps_->events) deps_->events->emit(event_names::kTranscriptionError, Json(error_kind_name(kind)));
    show_error_notification(deps_->notifier.get(), kind, language, nullptr);
  }

  void do_start_recording() {
    log::info(kTarget, "録音を開始します");
    Settings settings;
    std::optional<std::vector<CategoryMatchRule>> rules;
    std::optional<TranscriptionErrorKind> preflight_failure;
    // The reading connection, for the settings and category reads only: the foreground query
    // below may be slow and must not hold up other database users, and a long holder of the
    // writing connection (the check without WAL) must not hold up the start.
    const auto read_under_lock = [&](db::Connection* conn) {
      settings = default_settings();
      if (conn) {
        if (auto loaded = settings::load_settings(*conn)) settings = std::move(*loaded);
      }
      if (settings.transcription_mode == ProcessingMode::Online) {
        auto key = deps_->read_openai_api_key ? deps_->read_openai_api_key()
                                              : TextResult<std::optional<std::string>>(std::nullopt);
        if (!key || !*key || (*key)->empty()) {
          log::warn(kTarget, "プリフライトチェック失敗: APIキー未設定");
          preflight_failure = TranscriptionErrorKind::ApiError;
        }
      } else if (settings.transcription_mode == ProcessingMode::Offline) {
        if (!deps_->is_model_downloaded || !deps_->is_model_downloaded(settings.offline_model)) {
          log::warn(kTarget, "プリフライトチェック失敗: オフラインモデル未DL ({})", settings.offline_model);
          preflight_failure = TranscriptionErrorKind::ModelNotDownloaded;
        }
      }
      if (!preflight_failure && settings.output_rules_enabled && conn) {
        auto loaded = load_category_rules(*conn);
        if (loaded)
          rules = std::move(*loaded);
        else
          log::warn(kTarget, "フォーマットカテゴリの読み込みに失敗: {}", loaded.error());
      }
    };
    if (deps_->database) {
      auto guard = deps_->database->read();
      read_under_lock(&guard.conn());
    } else {
      read_under_lock(nullptr);
    }
    if (preflight_failure) {
      fail_preflight(*preflight_failure, settings.language);
      return;
    }

    context_.reset();
    if (rules) {
      const auto fg = query_foreground(deps_->foreground, clock(), deps_->foreground_limit, deps_->runtime.get());
      DetectedContext detected{fg.process_name, fg.window_title,
                               choose_category(fg.process_name, fg.window_title, *rules)};
      log::info(kTarget, "コンテキスト検出: process={}, title={}, category={}", detected.process_name,
                detected.window_title, detected.category_id);
      context_ = std::move(detected);
    }

    silence_.reset();
    auto silence = deps_->capture ? deps_->capture->start(settings.silence_threshold_sec, settings.silence_auto_stop)
                                  : nullptr;
    if (!silence) {
      log::error(kTarget, "録音開始に失敗: {}", "sending on a closed channel");
      return;
    }
    silence_ = std::move(silence);
    prepare_pipeline();
    set_recording_state(RecordingState::Recording);
    recording_started_ = clock().now();
    update_tray();
    play_sound(coordinator::SoundCue::Start);
  }

  // The offline model loads while the user speaks rather than after the stop. A failure here
  // must not keep the recording that already runs from being announced.
  void prepare_pipeline() {
    if (!deps_->pipeline) return;
    try {
      deps_->pipeline->recording_started(context_);
    } catch (const std::exception& e) {
      log::warn(kTarget, "録音開始時のモデル準備に失敗: {}", e.what());
    }
  }

  void do_stop_recording() {
    log::info(kTarget, "録音を停止します");
    play_sound(coordinator::SoundCue::Stop);
    silence_.reset();

    std::expected<std::vector<float>, coordinator::CaptureStopFailure> reply =
        std::unexpected(coordinator::CaptureStopFailure{coordinator::CaptureStopFailure::Kind::QueueClosed, {}});
    if (deps_->capture) reply = deps_->capture->stop(clock(), clock().now() + kStopReplyLimit);

    if (!reply) {
      using K = coordinator::CaptureStopFailure::Kind;
      std::string detail;
      switch (reply.error().kind) {
        case K::QueueClosed: detail = "sending on a closed channel"; break;
        case K::TimedOut: detail = "録音停止のタイムアウト: timed out waiting on channel"; break;
        case K::ReplyDropped: detail = "録音停止のタイムアウト: channel is empty and sending half is closed"; break;
        case K::Refused: detail = reply.error().text; break;
      }
      const std::string message = AppError::audio_stream_start(detail).message();
      log::error(kTarget, "録音停止に失敗: {}", message);
      set_recording_state(RecordingState::Idle);
      recording_started_.reset();
      update_tray();
      // The capture thread had no recording to give (its stream never opened): tell the user
      // instead of losing the dictation without a word.
      if (reply.error().kind == K::Refused) {
        const auto kind = classify_error(message);
        if (deps_->events) deps_->events->emit(event_names::kTranscriptionError, Json(error_kind_name(kind)));
        notify_error(*deps_, kind, &message);
      }
      return;
    }

    std::vector<float> samples = std::move(*reply);
    const double duration = static_cast<double>(samples.size()) / static_cast<double>(kSampleRate);
    log::info(kTarget, "録音データ: {:.1f}秒 ({} サンプル)", duration, samples.size());
    if (duration < 0.5) {
      log::warn(kTarget, "録音時間が短すぎます ({:.1f}秒)。文字起こしをスキップします", duration);
      set_recording_state(RecordingState::Idle);
      recording_started_.reset();
      update_tray();
      return;
    }
    set_recording_state(RecordingState::Processing);
    recording_started_.reset();
    update_tray();
    ProcessingInput input{deps_, state_, std::move(samples), std::move(context_),
                          static_cast<std::uint64_t>(duration * 1000.0)};
    context_.reset();
    auto task = std::make_shared<ProcessingInput>(std::move(input));
    if (deps_->runtime)
      deps_->runtime->spawn([task] { process_recording(std::move(*task)); });
    else
      process_recording(std::move(*task));
  }

  Receiver<CoordinatorCommand> rx_;
  std::shared_ptr<const CoordinatorDeps> deps_;
  std::unique_ptr<coordinator::SilenceSource> silence_;
  std::optional<DetectedContext> context_;
  Clock::TimePoint last_command_;
  std::optional<Clock::TimePoint> recording_started_;
  std::shared_ptr<SharedRecordingState> state_;
};

}  // namespace

std::string_view command_log_name(CoordinatorCommand c) {
  return c == CoordinatorCommand::StartRecording ? "StartRecording" : "StopRecording";
}

bool emit_recording_state_changed(EventSink* events, RecordingState state) {
  return events && events->emit(event_names::kRecordingStateChanged, Json(state_json_name(state)));
}

void CoordinatorHandle::send(CoordinatorCommand command) const {
  if (!tx_.send(command)) log::error(kTarget, "Coordinatorへのイベント送信に失敗: {}", kSendClosedText);
}

bool CoordinatorHandle::stop(Clock::Duration limit, Clock* clock) const { return !thread_ || thread_->stop(limit, clock); }

TextResult<CoordinatorHandle> start_coordinator(CoordinatorDeps deps) {
  if (!deps.clock) deps.clock = real_clock();
  auto [tx, rx] = channel<CoordinatorCommand>();
  auto state = std::make_shared<SharedRecordingState>();
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> finished = done->get_future().share();
  auto coordinator = std::make_shared<TranscriptionCoordinator>(
      std::move(rx), std::make_shared<const CoordinatorDeps>(std::move(deps)), state);
  auto thread = ServiceThread::start("coordinator", [coordinator, done](std::stop_token stop) mutable {
    coordinator->run(stop);
    coordinator.reset();
    done->set_value();
  });
  if (!thread) return std::unexpected(thread.error());
  return CoordinatorHandle(std::move(tx), std::move(state), std::move(finished),
                           std::make_shared<ServiceThread>(std::move(*thread)));
}

}  // namespace orevani
