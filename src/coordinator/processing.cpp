#include "coordinator/processing.h"

#include "core/ids.h"
#include "core/logging.h"
#include "core/text.h"
#include "db/history_repository.h"
#include "services/output_service.h"
#include "services/settings_service.h"

namespace orevani {
namespace {

constexpr std::string_view kTarget = "taliro_lib::coordinator";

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
  auto guard = database->lock();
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

void process_recording(ProcessingInput in) {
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
    if (!emit("transcription-error", Json(error_kind_name(kind))))
      log::warn(kTarget, "transcription-errorイベントの発行に失敗: {}", "イベントを配信できませんでした");
    // A run that failed after transcribing still keeps the dictation.
    if (failure.transcript) save_history(deps, *failure.transcript);
    notify_error(deps, kind, &failure.message);
  } else {
    const auto& r = *result;
    log::info(kTarget, "文字起こしパイプライン完了: {} 文字", char_count(r.output_text));
    save_history(deps, r);
    if (!emit("transcription-complete", Json(r.output_text)))
      log::warn(kTarget, "transcription-completeイベントの発行に失敗: {}", "イベントを配信できませんでした");

    const Settings s = read_settings_or_default(deps.database);
    OutputRequest request{r.output_text, s.paste_method, s.clipboard_handling, s.auto_submit_key, std::nullopt};
    if (in.context && !in.context->process_name.empty()) request.target_process = in.context->process_name;

    OutputDevices devices{deps.clipboard, deps.keyboard, deps.foreground, deps.clock};
    try {
      auto out = deps.runtime ? deps.runtime->run_blocking([request, devices] { return output_text(request, devices); }).get()
                              : output_text(request, devices);
      if (!out) log::error(kTarget, "テキストのペーストに失敗: {}", out.error().message());
    } catch (const std::exception& e) {
      log::error(kTarget, "ペーストタスクがパニック: {}", e.what());
    }

    const bool sound_on = read_settings_or_default(deps.database).sound_effect;
    if (sound_on) {
      if (deps.sounds) deps.sounds->play(coordinator::SoundCue::Complete);
    } else {
      log::debug("taliro_lib::services::sound_service", "効果音はOFFです。スキップします");
    }
  }

  RecordingState previous;
  {
    std::lock_guard lock(in.state->mutex);
    previous = in.state->value;
    log::debug(kTarget, "状態遷移: {} → Idle", state_log_name(previous));
    in.state->value = RecordingState::Idle;
  }
  if (deps.update_tray_icon) deps.update_tray_icon();
  if (!emit_recording_state_changed(events, RecordingState::Idle))
    log::warn(kTarget, "recording-state-changedイベントの発行に失敗: {}", "イベントを配信できませんでした");
}

}  // namespace orevani
