#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "coordinator/coordinator.h"
#include "coordinator/error_kind.h"
#include "models/settings.h"

namespace orevani {

struct ProcessingInput {
  std::shared_ptr<const CoordinatorDeps> deps;
  std::shared_ptr<SharedRecordingState> state;
  std::vector<float> samples;
  std::optional<DetectedContext> context;
  std::uint64_t duration_ms = 0;
};

// Runs the pipeline on one recording and delivers the outcome (history row, events, output,
// completion sound, or error event and notification), then returns the state to Idle.
void process_recording(ProcessingInput input);

// Inserts one history row; the new id, or the database's text.
TextResult<std::string> insert_history_row(db::Connection& conn, const coordinator::PipelineResult& result);

// The settings as stored, or the defaults when they cannot be read. Read on the reading
// connection: a holder of the writing one (an import, the check without WAL) does not hold it up.
Settings read_settings_or_default(db::Database* database);

// Shows the error notification of a kind in the stored language; `detail` follows an empty line.
void notify_error(const CoordinatorDeps& deps, TranscriptionErrorKind kind, const std::string* detail);
void show_error_notification(platform::Notifier* notifier, TranscriptionErrorKind kind, std::string_view language,
                             const std::string* detail);

}  // namespace orevani
