#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_error.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/log_targets.h"
#include "core/service_thread.h"
#include "services/model_catalog.h"

namespace orevani {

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
  void release_model(const std::string& model_id, const std::function<void()>& remove);
  // Loads the model unless it is already loaded, as a transcription's first step does (events,
  // waits and errors alike), and counts as a use. Blocking: lets the load of a recording's model
  // run while the user still speaks.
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
