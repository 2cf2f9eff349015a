#include "coordinator/processing.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/event_names.h"
#include "core/ids.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"
#include "db/history_repository.h"
#include "dictation/dictation.h"
#include "services/settings_service.h"

namespace orevani {
namespace {

constexpr std::string_view kTarget = log_target::kCoordinator;

// Typing a long text key by key takes minutes; beyond this the output is taken as hung.
constexpr Clock::Duration kOutputLimit = std::chrono::minutes(3);

// Runs the output step on the blocking pool and waits for it at most kOutputLimit on the
// coordinator's clock. A step that overruns keeps running; its result is dropped.
void run_output(const CoordinatorDeps& deps, const OutputRequest& request) {
  OutputDevices devices{deps.clipboard, deps.keyboard, deps.foreground, deps.clock};
  const auto attempt = [request, devices]() -> std::optional<std::string> {
    try {
      auto out = output_text(request, devices);
      if (!out) return "テキストのペーストに失敗: " + out.error().message();
    } catch (const std::exception& e) {
      return std::string("ペーストタスクがパニック: ") + e.what();
    }
    return std::nullopt;
  };
  if (!deps.runtime) {
    if (auto failure = attempt()) log::error(kTarget, "{}", *failure);
    return;
  }
  struct Handoff {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> failure;
  };
  auto handoff = std::make_shared<Handoff>();
  deps.runtime->spawn_blocking([handoff, attempt] {
    auto failure = attempt();
    std::lock_guard lock(handoff->mutex);
    handoff->failure = std::move(failure);
    handoff->done = true;
    handoff->cv.notify_all();
  });
  std::unique_lock lock(handoff->mutex);
  if (!deps.clock->wait_for(lock, handoff->cv, kOutputLimit, [&] { return handoff->done; })) {
    log::error(kTarget, "テキスト出力が{}秒以内に終わりませんでした。待たずに続行します",
               std::chrono::duration_cast<std::chrono::seconds>(kOutputLimit).count());
    return;
  }
  if (handoff->failure) log::error(kTarget, "{}", *handoff->failure);
}

void save_history(const CoordinatorDeps& deps, const coordinator::PipelineResult& result) {
  if (!deps.database) return;
  auto guard = deps.database->lock();
  auto id = insert_history_row(guard.conn(), result);
  if (id)
    log::info(kTarget, "履歴に保存しました: {}", *id);
  else
    log::error(kTarget, "履歴の保存に失敗: {}", id.error());
}

}  // namespace

Settings read_settings_or_default(db::Database* database) {
  if (!database) return default_settings();
  auto guard = database->read();
  auto s = settings::load_settings(guard.conn());
  return s ? std::move(*s) : default_settings();
}

TextResult<std::string> insert_history_row(db::Connection& conn, const coordinator::PipelineResult& r) {
  HistoryEntry entry{new_record_id(), r.original_text,        r.translated_text,  r.output_text,
                     r.transcription_language, r.output_language, r.transcription_mode, r.transcription_model,
                     r.duration_ms, current_timestamp()};
  if (auto done = db::insert_history_entry(conn, entry); !done) return std::unexpected(done.error());
  return entry.id;
}

void show_error_notification(platform::Notifier* notifier, TranscriptionErrorKind kind, std::string_view language,
                             const std::string* detail) {
  if (!notifier) return;
  const auto text = notification_text(kind, language);
  std::string body(text.body);
  if (detail) body += "\n\n" + *detail;
  notifier->show(std::string(text.title), body, "Default");
}

void notify_error(const CoordinatorDeps& deps, TranscriptionErrorKind kind, const std::string* detail) {
  if (!deps.notifier) return;
  show_error_notification(deps.notifier.get(), kind, read_settings_or_default(deps.database).language, detail);
}

namespace {

// Whatever happens to the run, the state goes back to Idle when it ends.
class ReturnToIdle {
 public:
  ReturnToIdle(const CoordinatorDeps& deps, SharedRecordingState& state) : deps_(deps), state_(state) {}
  ReturnToIdle(const ReturnToIdle&) = delete;
  ReturnToIdle& operator=(const ReturnToIdle&) = delete;
  ~ReturnToIdle() {
    try {
      {
        std::lock_guard lock(state_.mutex);
        log::debug(kTarget, "状態遷移: {} → Idle", state_log_name(state_.value));
        state_.value = RecordingState::Idle;
      }
      if (deps_.update_tray_icon) deps_.update_tray_icon();
      if (!emit_recording_state_changed(deps_.events.get(), RecordingState::Idle))
        log::warn(kTarget, "recording-state-changedイベントの発行に失敗: {}", "イベントを配信できませんでした");
    } catch (const std::exception& e) {
      log::error(kTarget, "Idleへの復帰中にエラー: {}", e.what());
    }
  }

 private:
  const CoordinatorDeps& deps_;
  SharedRecordingState& state_;
};

void deliver(ProcessingInput& in) {
  const CoordinatorDeps& deps = *in.deps;
  EventSink* events = deps.events.get();
  const auto emit = [&](std::string_view name, const Json& payload) { return events && events->emit(name, payload); };

  auto result = deps.pipeline ? deps.pipeline->run(std::move(in.samples), in.context, in.duration_ms)
                              : std::expected<coordinator::PipelineResult, coordinator::PipelineFailure>(
                                    std::unexpected(coordinator::PipelineFailure{"文字起こしエラー: パイプラインがありません", {}}));
  if (!result) {
    const auto& failure = result.error();
    log::error(kTarget, "文字起こしパイプラインでエラー: {}", failure.message);
    const auto kind = classify_error(failure.message);
    if (!emit(event_names::kTranscriptionError, Json(error_kind_name(kind))))
      log::warn(kTarget, "transcription-errorイベントの発行に失敗: {}", "イベントを配信できませんでした");
    // A run that failed after transcribing still keeps the dictation.
    if (failure.transcript) save_history(deps, *failure.transcript);
    notify_error(deps, kind, &failure.message);
    return;
  }
  const auto& r = *result;
  log::info(kTarget, "文字起こしパイプライン完了: {} 文字", char_count(r.output_text));
  save_history(deps, r);
  if (!emit(event_names::kTranscriptionComplete, Json(r.output_text)))
    log::warn(kTarget, "transcription-completeイベントの発行に失敗: {}", "イベントを配信できませんでした");

  const Settings s = read_settings_or_default(deps.database);
  OutputRequest request{r.output_text, s.paste_method, s.clipboard_handling, s.auto_submit_key, std::nullopt};
  if (in.context && !in.context->process_name.empty()) request.target_process = in.context->process_name;
  run_output(deps, request);

  const bool sound_on = read_settings_or_default(deps.database).sound_effect;
  if (sound_on) {
    if (deps.sounds) deps.sounds->play(coordinator::SoundCue::Complete);
  } else {
    log::debug(log_target::kSoundService, "効果音はOFFです。スキップします");
  }
}

}  // namespace

void process_recording(ProcessingInput in) {
  const CoordinatorDeps& deps = *in.deps;
  ReturnToIdle idle(deps, *in.state);
  try {
    deliver(in);
  } catch (const std::exception& e) {
    const std::string message = std::string("文字起こしエラー: ") + e.what();
    log::error(kTarget, "文字起こしパイプラインでエラー: {}", message);
    const auto kind = classify_error(message);
    if (deps.events) (void)deps.events->emit(event_names::kTranscriptionError, Json(error_kind_name(kind)));
    try {
      notify_error(deps, kind, &message);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace orevani
