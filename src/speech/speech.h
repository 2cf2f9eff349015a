#pragma once

// Speech to text on this machine: the model catalogue, the model downloads (with their archive
// extraction) and the offline engine that loads one model at a time. The Whisper and ONNX engines
// behind it are internal.

#include <array>
#include <atomic>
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
#include <thread>
#include <vector>

#include "core/app_error.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/log_targets.h"
#include "core/runtime.h"
#include "core/service_thread.h"
#include "core/text.h"

namespace orevani {

// The engine that runs a catalogue model; the numbers are the wire values.
enum class EngineType : int { Whisper = 0, Parakeet = 1, SenseVoice = 2 };

// "whisper", "parakeet", "sense_voice".
std::string_view engine_type_name(EngineType t);
// "Whisper", "Parakeet", "SenseVoice" (as the log shows them).
std::string_view engine_type_log_name(EngineType t);

struct ModelDefinition {
  std::string_view id;
  std::string_view name;
  std::string_view filename;
  std::string_view url;
  std::uint64_t size_mb;
  EngineType engine_type;
  bool is_directory;
  // The publisher's digest of the download, in hex: SHA-1 (40 digits) or SHA-256 (64), as the
  // publisher lists it. Checked before a download is put in place.
  std::string_view digest = {};
  // The download's exact size where the publisher lists it, 0 where only `size_mb` is known.
  std::uint64_t size_bytes = 0;
};

extern const std::array<ModelDefinition, 8> MODEL_CATALOG;

// The row whose id equals `id` exactly, or nullptr.
const ModelDefinition* find_model_definition(std::string_view id);
// The models directory joined with the row's local name (".tar.gz" dropped for directory rows).
std::filesystem::path model_local_path(const std::filesystem::path& models_dir, const ModelDefinition& def);
// Present when the local path is a regular file (file rows), or a directory holding the files its
// engine loads (directory rows).
bool is_downloaded(const std::filesystem::path& models_dir, const ModelDefinition& def);
// Unknown ids are never downloaded.
bool is_model_downloaded(const std::filesystem::path& models_dir, std::string_view id);
// <data dir>/models.
std::filesystem::path models_dir_for(const std::filesystem::path& data_dir);


class OfflineTranscriptionEngine;

inline constexpr const char* kModelManagerLog = log_target::kModelManager;

// How downloads reach their files; the catalogue's addresses and digests unless overridden.
struct ModelDownloadSettings {
  // Replaces the scheme, host and port of every catalogue address; the path stays.
  std::string base_url;
  // A digest (hex: 40 digits SHA-1, 64 SHA-256) per model id in place of the catalogue's pin, for
  // test files.
  std::map<std::string, std::string, std::less<>> digest_overrides;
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
// unpack removes again (an installed model stays as it was). The unpacked tree must hold the files
// the row's engine loads, and is flushed to the disk before it takes the row's name. Blocking.
AppResult<void> extract_model_archive(const std::filesystem::path& archive, const std::filesystem::path& models_dir,
                                      const std::string& model_id);

// The offline speech models on disk: one download at a time into "<file>.partial" (bounded by
// the row's size), progress events, cancellation, unpacking of archive rows, the list and the
// deletion.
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


inline constexpr const char* kOfflineEngineLog = log_target::kOfflineEngine;
inline constexpr std::uint64_t kIdleUnloadMillis = 300'000;
inline constexpr Clock::Duration kWatcherWake{10'000};

// A loaded model of any engine kind. transcribe() may throw: the engine treats an exception as a
// failure escaping the engine and discards the model.
class LoadedEngine {
 public:
  virtual ~LoadedEngine() = default;
  // `language` is the request's text ("auto" asks for detection).
  virtual TextResult<std::string> transcribe(const std::vector<float>& samples, const std::string& language,
                                             const std::optional<std::string>& initial_prompt) = 0;
  // Runs once on silence so that the first transcription finds what the engine builds on its first
  // run already built (nothing where there is nothing to build). Stops early, at the next point it
  // can, once `give_way` answers true: a transcription is waiting for the engine.
  virtual void warm_up(const std::function<bool()>& give_way) { (void)give_way; }
};

// Reads a model: the error is the engine's own text, wrapped by the caller.
using EngineLoader =
    std::function<TextResult<std::unique_ptr<LoadedEngine>>(EngineType, const std::filesystem::path&)>;

// whisper.cpp for Whisper models, sherpa-onnx for SenseVoice and Parakeet.
TextResult<std::unique_ptr<LoadedEngine>> load_real_engine(EngineType type, const std::filesystem::path& path);

class OfflineTranscriptionEngine;

struct TranscriptionRequest {
  std::vector<float> samples;
  std::string model_id;
  std::string model_path;
  std::string language;
  std::optional<std::string> initial_prompt;
  std::shared_ptr<OfflineTranscriptionEngine> engine;
  EngineType engine_type = EngineType::Whisper;
};

// The "model-state-changed" payload: eventType, modelId (null in "unloaded"), error.
Json model_state_payload(std::string_view event_type, const std::optional<std::string>& model_id,
                         const std::optional<std::string>& error);

struct ModelStatus {
  std::optional<std::string> loaded_model_id;
  bool is_loaded = false;
  bool is_loading = false;
};
Json to_json(const ModelStatus& s);

// Milliseconds since 1970 by `clock`; 0 when the clock reads earlier.
std::uint64_t unix_millis(const Clock& clock);

// One model in memory at a time, reused between dictations and unloaded by the watcher thread
// after 300 s without use. Blocking: run transcriptions on the blocking pool.
class OfflineTranscriptionEngine {
 public:
  OfflineTranscriptionEngine(std::shared_ptr<EventSink> events, std::shared_ptr<Clock> clock,
                             std::filesystem::path models_dir, EngineLoader loader = load_real_engine);
  ~OfflineTranscriptionEngine();
  OfflineTranscriptionEngine(const OfflineTranscriptionEngine&) = delete;
  OfflineTranscriptionEngine& operator=(const OfflineTranscriptionEngine&) = delete;

  // Starts the thread "offline-engine-watcher"; false (logged) when it cannot be started.
  bool start_watcher();
  // Ends the watcher, waking it (the application never does; tests and teardown do).
  void stop_watcher();

  const std::filesystem::path& models_dir() const { return models_dir_; }
  // Runs `remove` while no model load runs or starts; when `model_id` is the loaded model, it is
  // unloaded first (after a transcription using it has ended). For deleting a model's files.
  // Waits for a load or a transcription as long as a request does (10 minutes), then gives up
  // without running `remove`.
  AppResult<void> release_model(const std::string& model_id, const std::function<void()>& remove);
  // Loads the model unless it is already loaded, as a transcription's first step does (events,
  // waits and errors alike), and counts as a use; a model that has not transcribed yet is then
  // warmed up (a transcription asking for it meanwhile cuts that short and waits for what cannot be
  // cut). Blocking: lets the load of
  // a recording's model and its first run's set-up happen while the user still speaks.
  AppResult<void> preload(const std::string& model_id, const std::string& model_path, EngineType engine_type);
  // isLoaded also while a transcription has the model out of its slot.
  ModelStatus status() const;
  std::uint64_t last_used_millis() const;
  // Number of wakes the watcher has finished (lets tests step virtual time one wake at a time).
  std::uint64_t watcher_rounds() const;
  // Requests waiting for a load in progress to finish.
  int load_waiters() const;

  struct Shared;

 private:
  friend AppResult<std::string> run_offline_transcription(TranscriptionRequest request);
  std::shared_ptr<Shared> shared_;
  std::filesystem::path models_dir_;
  // Taken alone, never with the engine's lock: stopping waits for the watcher, which takes that lock.
  std::mutex watcher_mutex_;
  ServiceThread watcher_;
};

// Loads the requested model when it is not the loaded one, then transcribes with it.
AppResult<std::string> run_offline_transcription(TranscriptionRequest request);

}  // namespace orevani
