#include "speech/speech.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "core/event_names.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/text.h"
#include "speech/internal/sherpa_onnx.h"
#include "speech/internal/whisper_engine.h"

namespace orevani {

namespace {

class WhisperLoaded final : public LoadedEngine {
 public:
  explicit WhisperLoaded(std::unique_ptr<WhisperModel> model) : model_(std::move(model)) {}
  TextResult<std::string> transcribe(const std::vector<float>& samples, const std::string& language,
                                     const std::optional<std::string>& initial_prompt) override {
    std::optional<std::string> lang;
    if (language != "auto") lang = language;
    return model_->transcribe(samples, lang, initial_prompt);
  }
  void warm_up(const std::function<bool()>& give_way) override { model_->warm_up(give_way); }

 private:
  std::unique_ptr<WhisperModel> model_;
};

class OnnxLoaded final : public LoadedEngine {
 public:
  explicit OnnxLoaded(std::unique_ptr<OnnxEngine> engine) : engine_(std::move(engine)) {}
  TextResult<std::string> transcribe(const std::vector<float>& samples, const std::string& language,
                                     const std::optional<std::string>&) override {
    OnnxTranscribeOptions options;
    if (language != "auto") options.language = language;
    return engine_->transcribe(samples, options);
  }

 private:
  std::unique_ptr<OnnxEngine> engine_;
};

std::string_view load_failure_prefix(EngineType t) {
  switch (t) {
    case EngineType::Whisper: return "Whisperモデルのロードに失敗: ";
    case EngineType::Parakeet: return "Parakeetモデルのロードに失敗: ";
    case EngineType::SenseVoice: return "SenseVoiceモデルのロードに失敗: ";
  }
  return "Whisperモデルのロードに失敗: ";
}

}  // namespace

struct OfflineTranscriptionEngine::Shared {
  std::shared_ptr<EventSink> events;
  std::shared_ptr<Clock> clock;
  EngineLoader loader;

  // Who may change which model is in memory: one load or one deletion at a time.
  enum class Gate {
    Open,
    Loading,    // a load runs (without the lock)
    Releasing,  // a model's files are being deleted: no load starts meanwhile
  };

  // The engine's one lock, over everything below up to `last_use`. It is the innermost lock the
  // engine takes and is never held while a model loads, transcribes or is deleted; the events
  // sent under it (an idle unload) only queue. `cv` hears every change.
  std::mutex mutex;
  std::condition_variable cv;
  Gate gate = Gate::Open;
  std::unique_ptr<LoadedEngine> slot;
  // The slot's engine has run (a warm-up or a transcription) since it was loaded.
  bool slot_warm = false;
  // The slot's engine is out for a transcription; a request for the same model waits for it
  // instead of loading a second copy, and a load of another model waits before freeing it.
  bool in_use = false;
  std::optional<std::string> current_id;
  int load_waiters = 0;  // requests waiting for the gate to open

  // Read and written without the lock.
  std::atomic<int> transcriptions{0};  // running or waiting for the engine
  std::atomic<std::uint64_t> last_use{0};
  std::atomic<std::uint64_t> rounds{0};

  void emit(std::string_view type, const std::optional<std::string>& id, const std::optional<std::string>& error) {
    if (events) (void)events->emit(event_names::kModelStateChanged, model_state_payload(type, id, error));
  }
};

TextResult<std::unique_ptr<LoadedEngine>> load_real_engine(EngineType type, const std::filesystem::path& path) {
  if (type == EngineType::Whisper) {
    auto model = WhisperModel::load(path);
    if (!model) return std::unexpected(model.error());
    return std::unique_ptr<LoadedEngine>(new WhisperLoaded(std::move(*model)));
  }
  auto engine = type == EngineType::SenseVoice ? create_sense_voice_engine(path) : create_parakeet_engine(path);
  if (!engine) return std::unexpected(engine.error());
  return std::unique_ptr<LoadedEngine>(new OnnxLoaded(std::move(*engine)));
}

Json model_state_payload(std::string_view event_type, const std::optional<std::string>& model_id,
                         const std::optional<std::string>& error) {
  Json j = Json::object();
  j["eventType"] = std::string(event_type);
  j["modelId"] = model_id ? Json(*model_id) : Json(nullptr);
  j["error"] = error ? Json(*error) : Json(nullptr);
  return j;
}

Json to_json(const ModelStatus& s) {
  Json j = Json::object();
  j["loadedModelId"] = s.loaded_model_id ? Json(*s.loaded_model_id) : Json(nullptr);
  j["isLoaded"] = s.is_loaded;
  j["isLoading"] = s.is_loading;
  return j;
}

std::uint64_t unix_millis(const Clock& clock) {
  if (dynamic_cast<const RealClock*>(&clock)) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  const std::int64_t secs = clock.unix_seconds();
  if (secs < 0) return 0;
  return static_cast<std::uint64_t>(secs) * 1000 + static_cast<std::uint64_t>(clock.now().time_since_epoch().count() % 1000);
}

OfflineTranscriptionEngine::OfflineTranscriptionEngine(std::shared_ptr<EventSink> events, std::shared_ptr<Clock> clock,
                                                       std::filesystem::path models_dir, EngineLoader loader)
    : shared_(std::make_shared<Shared>()), models_dir_(std::move(models_dir)) {
  shared_->events = std::move(events);
  shared_->clock = clock ? std::move(clock) : real_clock();
  shared_->loader = std::move(loader);
  shared_->last_use = unix_millis(*shared_->clock);
}

OfflineTranscriptionEngine::~OfflineTranscriptionEngine() { stop_watcher(); }

namespace {

using Gate = OfflineTranscriptionEngine::Shared::Gate;

// Called with the engine's lock held.
void unload_if_idle(OfflineTranscriptionEngine::Shared& s) {
  if (s.clock->unix_seconds() < 0) return;  // a clock before 1970 says nothing about idleness
  const std::uint64_t now = unix_millis(*s.clock);
  const std::uint64_t last = s.last_use;
  const std::uint64_t idle = now > last ? now - last : 0;
  if (idle <= kIdleUnloadMillis) return;
  if (!s.slot) return;
  log::info(kOfflineEngineLog, "{}秒間非使用のためモデルをアンロードします", kIdleUnloadMillis / 1000);
  s.slot.reset();
  s.current_id.reset();
  s.emit("unloaded", std::nullopt, std::nullopt);
}

void idle_unload_watcher(OfflineTranscriptionEngine::Shared& s, const std::stop_token& stop) {
  // Taking the lock before the notice means the wait below cannot miss it.
  std::stop_callback wake(stop, [&s] {
    std::lock_guard lock(s.mutex);
    s.cv.notify_all();
  });
  std::unique_lock lock(s.mutex);
  while (!stop.stop_requested()) {
    s.clock->wait_for(lock, s.cv, kWatcherWake, [&] { return stop.stop_requested(); });
    if (stop.stop_requested()) break;
    unload_if_idle(s);
    ++s.rounds;
  }
  lock.unlock();
  log::debug(kOfflineEngineLog, "オフラインエンジンウォッチャースレッドを終了しました");
}

// Another request holds the engine (a load or a transcription) for at most this long before a
// waiting request gives up: a large model loads in well under a minute, and a recording lasts
// six minutes at most.
constexpr Clock::Duration kEngineWaitLimit = std::chrono::minutes(10);

AppError engine_wait_timeout(std::string_view what) {
  log::error(kOfflineEngineLog, "オフラインエンジンの待機がタイムアウトしました（10分, {}）", what);
  return AppError::transcription("オフラインエンジンの待機がタイムアウトしました");
}

}  // namespace

bool OfflineTranscriptionEngine::start_watcher() {
  std::lock_guard lock(watcher_mutex_);
  if (watcher_.running()) return true;
  auto started = ServiceThread::start("offline-engine-watcher",
                                      [s = shared_](std::stop_token stop) { idle_unload_watcher(*s, stop); });
  if (!started) {
    log::error(kOfflineEngineLog, "オフラインエンジンウォッチャースレッドの起動に失敗: {}", started.error());
    return false;
  }
  watcher_ = std::move(*started);
  return true;
}

void OfflineTranscriptionEngine::stop_watcher() {
  ServiceThread thread;
  {
    std::lock_guard lock(watcher_mutex_);
    thread = std::move(watcher_);
  }
  if (!thread.stop())
    log::warn(kOfflineEngineLog, "スレッド '{}' の停止がタイムアウトしました", "offline-engine-watcher");
}

ModelStatus OfflineTranscriptionEngine::status() const {
  ModelStatus st;
  std::lock_guard lock(shared_->mutex);
  st.is_loading = shared_->gate == Gate::Loading;
  // A transcription takes the engine out of the slot while it runs; the model is still loaded
  // (unless it is being discarded, which clears the id first).
  st.is_loaded = shared_->slot != nullptr || (shared_->in_use && shared_->current_id.has_value());
  if (st.is_loaded) st.loaded_model_id = shared_->current_id;
  return st;
}

AppResult<void> OfflineTranscriptionEngine::release_model(const std::string& model_id,
                                                          const std::function<void()>& remove) {
  auto& s = *shared_;
  std::unique_ptr<LoadedEngine> unloading;
  {
    std::unique_lock lock(s.mutex);
    const auto deadline = s.clock->now() + kEngineWaitLimit;
    if (!s.clock->wait_until(lock, s.cv, deadline, [&] { return s.gate == Gate::Open; })) {
      lock.unlock();
      return std::unexpected(engine_wait_timeout("release"));
    }
    s.gate = Gate::Releasing;
    if (s.current_id == model_id) {
      s.current_id.reset();  // from here a request for it loads again, and waits for us
      // A transcription holding the engine ends first.
      if (!s.clock->wait_until(lock, s.cv, deadline, [&] { return !s.in_use; })) {
        // The transcription still holds the model: it stays loaded, as if we had never come.
        s.current_id = model_id;
        s.gate = Gate::Open;
        lock.unlock();
        s.cv.notify_all();
        return std::unexpected(engine_wait_timeout("release"));
      }
      unloading = std::move(s.slot);
    }
  }
  if (unloading) {
    unloading.reset();
    log::info(kOfflineEngineLog, "削除されるモデルをアンロードします: {}", model_id);
    s.emit("unloaded", std::nullopt, std::nullopt);
  }
  const auto open_gate = [&s] {
    {
      std::lock_guard lock(s.mutex);
      s.gate = Gate::Open;
    }
    s.cv.notify_all();
  };
  try {
    remove();
  } catch (...) {
    open_gate();
    throw;
  }
  open_gate();
  return {};
}


std::uint64_t OfflineTranscriptionEngine::last_used_millis() const { return shared_->last_use; }
std::uint64_t OfflineTranscriptionEngine::watcher_rounds() const { return shared_->rounds; }

int OfflineTranscriptionEngine::load_waiters() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->load_waiters;
}

namespace {

// Loads `model_id` unless it is the loaded model (or the one a transcription holds); waits for a
// load in progress first. The error is the request's answer.
std::optional<AppError> ensure_loaded(OfflineTranscriptionEngine::Shared* s, const std::string& model_id,
                                      const std::string& model_path, EngineType engine_type) {
  // Under the lock.
  auto loaded_now = [&] { return s->current_id == model_id && (s->slot != nullptr || s->in_use); };
  const auto open_gate = [s] {
    {
      std::lock_guard lock(s->mutex);
      s->gate = Gate::Open;
    }
    s->cv.notify_all();
  };

  try {
    std::unique_lock lock(s->mutex);
    if (loaded_now()) return std::nullopt;
    ++s->load_waiters;
    const bool free = s->clock->wait_for(lock, s->cv, kEngineWaitLimit, [&] { return s->gate == Gate::Open; });
    --s->load_waiters;
    if (!free) {
      lock.unlock();
      return engine_wait_timeout("load");
    }
    if (loaded_now()) return std::nullopt;
    s->gate = Gate::Loading;
  } catch (const std::system_error&) {
    // A lock or wait that fails belongs to the engine, not to the microphone.
    return AppError::transcription("Condvar wait failed");
  }

  log::info(kOfflineEngineLog, "オフラインモデルをロード中: {} ({})", model_id, engine_type_log_name(engine_type));
  s->emit("loading_started", model_id, std::nullopt);
  std::unique_ptr<LoadedEngine> old;
  {
    std::unique_lock lock(s->mutex);
    if (!s->clock->wait_for(lock, s->cv, kEngineWaitLimit, [&] { return !s->in_use; })) {
      lock.unlock();
      open_gate();
      return engine_wait_timeout("transcription");
    }
    old = std::move(s->slot);
  }
  old.reset();  // the old model goes before the new one is read
  TextResult<std::unique_ptr<LoadedEngine>> loaded = std::unexpected(std::string());
  try {
    loaded = s->loader(engine_type, model_path);
  } catch (const std::exception& e) {
    loaded = std::unexpected(std::string(e.what()));
  } catch (...) {
    loaded = std::unexpected(std::string("unknown panic"));
  }
  std::optional<AppError> failure;
  if (loaded) {
    {
      std::lock_guard lock(s->mutex);
      s->slot = std::move(*loaded);
      s->slot_warm = false;
      s->current_id = model_id;
    }
    log::info(kOfflineEngineLog, "オフラインモデルのロード完了: {}", model_id);
  } else {
    failure = AppError::model_load(std::string(load_failure_prefix(engine_type)) + loaded.error());
  }
  open_gate();
  if (failure) {
    s->emit("loading_failed", model_id, failure->message());
    return failure;
  }
  s->emit("loading_completed", model_id, std::nullopt);
  return std::nullopt;
}

// Takes the loaded model out of its slot as a transcription does (one asking for it meanwhile
// waits) and runs its warm-up, unless it has run since it was loaded.
void warm_up_loaded(OfflineTranscriptionEngine::Shared& s, const std::string& model_id) {
  std::unique_ptr<LoadedEngine> engine;
  {
    std::lock_guard lock(s.mutex);
    if (s.current_id != model_id || !s.slot || s.slot_warm) return;
    engine = std::move(s.slot);
    s.in_use = true;
  }
  try {
    engine->warm_up([&s] { return s.transcriptions > 0; });
  } catch (const std::exception& e) {
    log::warn(kOfflineEngineLog, "ウォームアップに失敗しました: {}", e.what());
  } catch (...) {
    log::warn(kOfflineEngineLog, "ウォームアップに失敗しました: {}", "unknown panic");
  }
  {
    std::lock_guard lock(s.mutex);
    s.slot = std::move(engine);
    s.slot_warm = true;
    s.in_use = false;
  }
  s.cv.notify_all();
}

}  // namespace

AppResult<void> OfflineTranscriptionEngine::preload(const std::string& model_id, const std::string& model_path,
                                                    EngineType engine_type) {
  auto& s = *shared_;
  // Counts as a use, as a transcription's start and end do: a model loaded for a recording is kept
  // as long as one a transcription loaded.
  s.last_use = unix_millis(*s.clock);
  auto failure = ensure_loaded(&s, model_id, model_path, engine_type);
  if (!failure) warm_up_loaded(s, model_id);
  s.last_use = unix_millis(*s.clock);
  if (failure) return std::unexpected(*failure);
  return {};
}

AppResult<std::string> run_offline_transcription(TranscriptionRequest request) {
  if (!request.engine) return std::unexpected(AppError::transcription("モデルがロードされていません"));
  auto s = request.engine->shared_;
  s->last_use = unix_millis(*s->clock);
  if (request.samples.empty()) return std::string();
  ++s->transcriptions;
  struct Done {
    std::atomic<int>& count;
    ~Done() { --count; }
  } done{s->transcriptions};

  if (auto failure = ensure_loaded(s.get(), request.model_id, request.model_path, request.engine_type))
    return std::unexpected(*failure);

  std::unique_ptr<LoadedEngine> engine;
  {
    std::unique_lock lock(s->mutex);
    if (!s->clock->wait_for(lock, s->cv, kEngineWaitLimit, [&] { return s->slot != nullptr || !s->in_use; })) {
      lock.unlock();
      return std::unexpected(engine_wait_timeout("transcription"));
    }
    engine = std::move(s->slot);
    if (engine) s->in_use = true;
  }
  if (!engine) return std::unexpected(AppError::transcription("モデルがロードされていません"));

  const char* prompt_state = !request.initial_prompt ? "none" : request.initial_prompt->empty() ? "empty" : "set";
  log::info(kOfflineEngineLog, "オフライン文字起こし開始 (model={}, language={}, samples={}, initial_prompt={})",
            request.model_id, request.language, request.samples.size(), prompt_state);

  TextResult<std::string> result = std::unexpected(std::string());
  std::optional<std::string> escaped;
  try {
    result = engine->transcribe(request.samples, request.language, request.initial_prompt);
  } catch (const std::exception& e) {
    escaped = *e.what() ? std::string(e.what()) : std::string("unknown panic");
  } catch (...) {
    escaped = "unknown panic";
  }
  if (escaped) {
    log::error(kOfflineEngineLog, "文字起こしエンジンがパニックしました: {}。モデルをアンロードします。", *escaped);
    {
      std::lock_guard lock(s->mutex);
      s->current_id.reset();
    }
    engine.reset();
    {
      std::lock_guard lock(s->mutex);
      s->in_use = false;
    }
    s->cv.notify_all();
    return std::unexpected(AppError::transcription("エンジンパニック: " + *escaped));
  }

  {
    std::lock_guard lock(s->mutex);
    s->slot = std::move(engine);
    s->slot_warm = true;
    s->in_use = false;
  }
  s->cv.notify_all();
  s->last_use = unix_millis(*s->clock);
  if (!result) return std::unexpected(AppError::transcription("文字起こし失敗: " + result.error()));
  log::info(kOfflineEngineLog, "オフライン文字起こし完了: {} 文字", char_count(*result));
  return *result;
}

}  // namespace orevani
