#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/log_targets.h"
#include "core/runtime.h"
#include "core/text.h"
#include "services/model_catalog.h"

namespace orevani {

class OfflineTranscriptionEngine;

inline constexpr const char* kModelManagerLog = log_target::kModelManager;

// How downloads reach their files; the catalogue's addresses and digests unless overridden.
struct ModelDownloadSettings {
  // Replaces the scheme, host and port of every catalogue address; the path stays.
  std::string base_url;
  // SHA-1 (hex) per model id in place of the catalogue's pin, for test files.
  std::map<std::string, std::string, std::less<>> sha1_overrides;
  // A download that receives nothing for this long fails.
  Clock::Duration stall_timeout{60'000};
  // How long delete_model waits for a cancelled download of the same model to end.
  Clock::Duration cancel_wait{60'000};
};

// The payload of "model-download-progress".
struct ModelDownloadProgress {
  std::string model_id;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double percentage = 0;
};
Json to_json(const ModelDownloadProgress& p);

// The download address of a row: the catalogue's, with `base_url`'s scheme, host and port when set.
std::string model_download_url(const ModelDefinition& def, std::string_view base_url);

// One `ModelInfo` record.
Json model_info_json(const ModelDefinition& def, bool downloaded, bool downloading);

// The acceleration answer of this platform: no GPU is used.
Json gpu_info_json();

// Unpacks a downloaded archive into the row's directory through "<id>.extracting", which a failed
// unpack removes again (an installed model stays as it was). Blocking.
AppResult<void> extract_model_archive(const std::filesystem::path& archive, const std::filesystem::path& models_dir,
                                      const std::string& model_id);

// The offline speech models on disk: one download at a time into "<file>.partial", progress
// events, cancellation, unpacking of archive rows, the list and the deletion.
class ModelManager {
 public:
  // Creates "<data_dir>/models" (a failure is logged; the manager works all the same).
  ModelManager(std::shared_ptr<EventSink> events, std::shared_ptr<Clock> clock, std::shared_ptr<Runtime> runtime,
               const std::filesystem::path& data_dir, ModelDownloadSettings settings = {});

  const std::filesystem::path& models_dir() const { return models_dir_; }
  std::optional<std::string> current_download_id() const;

  // Returns when the download, with its rename or unpack, has ended.
  AppResult<void> download_model(const std::string& model_id);
  void cancel_download();
  // One `ModelInfo` per catalogue row, in catalogue order.
  Json list_models() const;
  // Cancels a running download of the same model first; `engine` (may be null) unloads the model
  // before its files go. A left-over download or unpack work directory of the model goes too.
  AppResult<void> delete_model(const std::string& model_id, OfflineTranscriptionEngine* engine);

 private:
  AppResult<void> run_model_download(const ModelDefinition& def);
  void emit(std::string_view event, const Json& payload, bool log_failure = true);
  void release_slot();
  bool cancel_requested() const;

  std::shared_ptr<EventSink> events_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Runtime> runtime_;
  std::filesystem::path models_dir_;
  ModelDownloadSettings settings_;

  // The manager's one lock, over the download slot below; never held while a download, an
  // unpack or a deletion runs. `slot_freed_` hears the slot being given back.
  mutable std::mutex mutex_;
  std::condition_variable slot_freed_;
  std::optional<std::string> current_download_id_;  // the slot: set while a download runs
  bool cancel_requested_ = false;                   // for the running download
};

}  // namespace orevani
