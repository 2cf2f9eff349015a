#include "services/offline_engine.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "core/event_names.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/text.h"
#include "services/sherpa_onnx.h"
#include "services/whisper_engine.h"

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

  std::mutex slot_mutex;
  std::condition_variable slot_cv;
  std::unique_ptr<LoadedEngine> slot;
  // The slot's engine is out for a transcription; a request for the same model waits for it
  // instead of loading a second copy, and a load of another model waits before freeing it.
  bool in_use = false;
  std::mutex id_mutex;
  std::optional<std::string> current_id;
  std::atomic<std::uint64_t> last_use{0};
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> rounds{0};
  std::mutex loading_mutex;
  std::condition_variable loading_cv;
  bool loading = false;
  int load_waiters = 0;  // requests waiting for a load in progress (under loading_mutex)
  // A model's files are being deleted: no load starts meanwhile.
  bool releasing = false;

  std::mutex thread_mutex;
  std::optional<std::thread> watcher;
  std::mutex wake_mutex;
  std::condition_variable wake_cv;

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

void unload_if_idle(OfflineTranscriptionEngine::Shared& s) {
  if (s.clock->unix_seconds() < 0) return;  // a clock before 1970 says nothing about idleness
  const std::uint64_t now = unix_millis(*s.clock);
  const std::uint64_t last = s.last_use;
  const std::uint64_t idle = now > last ? now - last : 0;
  if (idle <= kIdleUnloadMillis) return;
  std::lock_guard id_lock(s.id_mutex);
  std::lock_guard slot_lock(s.slot_mutex);
  if (!s.slot) return;
  log::info(kOfflineEngineLog, "{}秒間非使用のためモデルをアンロードします", kIdleUnloadMillis / 1000);
  s.slot.reset();
  s.current_id.reset();
  s.emit("unloaded", std::nullopt, std::nullopt);
}

void idle_unload_watcher(std::shared_ptr<OfflineTranscriptionEngine::Shared> s) {
  auto& clock = *s->clock;
  while (!s->stop) {
    {
      std::unique_lock lock(s->wake_mutex);
      clock.wait_for(lock, s->wake_cv, kWatcherWake, [&] { return s->stop.load(); });
    }
    if (s->stop) break;
    unload_if_idle(*s);
    ++s->rounds;
  }
  log::debug(kOfflineEngineLog, "オフラインエンジンウォッチャースレッドを終了しました");
}

}  // namespace

bool OfflineTranscriptionEngine::start_watcher() {
  std::lock_guard lock(shared_->thread_mutex);
  if (shared_->watcher) return true;
  try {
    shared_->watcher.emplace([s = shared_] {
      set_thread_name("offline-engine-watcher");
      idle_unload_watcher(s);
    });
  } catch (const std::system_error& e) {
    log::error(kOfflineEngineLog, "オフラインエンジンウォッチャースレッドの起動に失敗: {}", e.what());
    return false;
  }
  return true;
}

void OfflineTranscriptionEngine::stop_watcher() {
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(shared_->thread_mutex);
    thread.swap(shared_->watcher);
  }
  {
    std::lock_guard lock(shared_->wake_mutex);
    shared_->stop = true;
  }
  shared_->wake_cv.notify_all();
  if (thread && thread->joinable()) thread->join();
}

ModelStatus OfflineTranscriptionEngine::status() const {
  ModelStatus st;
  {
    std::lock_guard lock(shared_->loading_mutex);
    st.is_loading = shared_->loading;
  }
  std::lock_guard id_lock(shared_->id_mutex);
  std::lock_guard slot_lock(shared_->slot_mutex);
  // A transcription takes the engine out of the slot while it runs; the model is still loaded
  // (unless it is being discarded, which clears the id first).
  st.is_loaded = shared_->slot != nullptr || (shared_->in_use && shared_->current_id.has_value());
  if (st.is_loaded) st.loaded_model_id = shared_->current_id;
  return st;
}

void OfflineTranscriptionEngine::release_model(const std::string& model_id, const std::function<void()>& remove) {
  auto& s = *shared_;
  {
    std::unique_lock loading(s.loading_mutex);
    s.loading_cv.wait(loading, [&] { return !s.loading && !s.releasing; });
    s.releasing = true;
  }
  bool loaded = false;
  {
    std::lock_guard id_lock(s.id_mutex);
    loaded = s.current_id == model_id;
    if (loaded) s.current_id.reset();  // from here a request for it loads again, and waits for us
  }
  bool unloaded = false;
  if (loaded) {
    // A transcription holding the engine ends first (without the id lock, which it may take).
    std::unique_lock slot_lock(s.slot_mutex);
    s.slot_cv.wait(slot_lock, [&] { return !s.in_use; });
    unloaded = s.slot != nullptr;
    s.slot.reset();
  }
  if (unloaded) {
    log::info(kOfflineEngineLog, "削除されるモデルをアンロードします: {}", model_id);
    s.emit("unloaded", std::nullopt, std::nullopt);
  }
  try {
    remove();
  } catch (...) {
    std::lock_guard loading(s.loading_mutex);
    s.releasing = false;
    s.loading_cv.notify_all();
    throw;
  }
  {
    std::lock_guard loading(s.loading_mutex);
    s.releasing = false;
  }
  s.loading_cv.notify_all();
}


namespace {

// Another request holds the engine (a load or a transcription) for at most this long before a
// waiting request gives up: a large model loads in well under a minute, and a recording lasts
// six minutes at most.
constexpr Clock::Duration kEngineWaitLimit = std::chrono::minutes(10);

AppError engine_wait_timeout(std::string_view what) {
  log::error(kOfflineEngineLog, "オフラインエンジンの待機がタイムアウトしました（10分, {}）", what);
  return AppError::transcription("オフラインエンジンの待機がタイムアウトしました");
}

}  // namespace

std::uint64_t OfflineTranscriptionEngine::last_used_millis() const { return shared_->last_use; }
std::uint64_t OfflineTranscriptionEngine::watcher_rounds() const { return shared_->rounds; }

int OfflineTranscriptionEngine::load_waiters() const {
  std::lock_guard lock(shared_->loading_mutex);
  return shared_->load_waiters;
}

namespace {

// Loads `model_id` unless it is the loaded model (or the one a transcription holds); waits for a
// load in progress first. The error is the request's answer.
std::optional<AppError> ensure_loaded(OfflineTranscriptionEngine::Shared* s, const std::string& model_id,
                                      const std::string& model_path, EngineType engine_type) {
  auto loaded_now = [&] {
    std::lock_guard id_lock(s->id_mutex);
    if (s->current_id != model_id) return false;
    std::lock_guard slot_lock(s->slot_mutex);
    return s->slot != nullptr || s->in_use;
  };
  if (loaded_now()) return std::nullopt;

  try {
    std::unique_lock loading(s->loading_mutex);
    ++s->load_waiters;
    const bool free = s->clock->wait_for(loading, s->loading_cv, kEngineWaitLimit,
                                         [&] { return !s->loading && !s->releasing; });
    --s->load_waiters;
    if (!free) return engine_wait_timeout("load");
    if (loaded_now()) return std::nullopt;
    s->loading = true;
  } catch (const std::system_error&) {
    // A lock or wait that fails belongs to the engine, not to the microphone.
    return AppError::transcription("Condvar wait failed");
  }

  log::info(kOfflineEngineLog, "オフラインモデルをロード中: {} ({})", model_id, engine_type_log_name(engine_type));
  s->emit("loading_started", model_id, std::nullopt);
  {
    std::unique_lock slot_lock(s->slot_mutex);
    if (!s->clock->wait_for(slot_lock, s->slot_cv, kEngineWaitLimit, [&] { return !s->in_use; })) {
      slot_lock.unlock();
      {
        std::lock_guard loading(s->loading_mutex);
        s->loading = false;
      }
      s->loading_cv.notify_all();
      return engine_wait_timeout("transcription");
    }
    s->slot.reset();  // the old model goes before the new one is read
  }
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
      std::lock_guard slot_lock(s->slot_mutex);
      s->slot = std::move(*loaded);
    }
    {
      std::lock_guard id_lock(s->id_mutex);
      s->current_id = model_id;
    }
    log::info(kOfflineEngineLog, "オフラインモデルのロード完了: {}", model_id);
  } else {
    failure = AppError::model_load(std::string(load_failure_prefix(engine_type)) + loaded.error());
  }
  {
    std::lock_guard loading(s->loading_mutex);
    s->loading = false;
  }
  s->loading_cv.notify_all();
  if (failure) {
    s->emit("loading_failed", model_id, failure->message());
    return failure;
  }
  s->emit("loading_completed", model_id, std::nullopt);
  return std::nullopt;
}

}  // namespace

AppResult<void> OfflineTranscriptionEngine::preload(const std::string& model_id, const std::string& model_path,
                                                    EngineType engine_type) {
  auto& s = *shared_;
  // Counts as a use, as a transcription's start and end do: a model loaded for a recording is kept
  // as long as one a transcription loaded.
  s.last_use = unix_millis(*s.clock);
  auto failure = ensure_loaded(&s, model_id, model_path, engine_type);
  s.last_use = unix_millis(*s.clock);
  if (failure) return std::unexpected(*failure);
  return {};
}

AppResult<std::string> run_offline_transcription(TranscriptionRequest request) {
  if (!request.engine) return std::unexpected(AppError::transcription("モデルがロードされていません"));
  auto s = request.engine->shared_;
  s->last_use = unix_millis(*s->clock);
  if (request.samples.empty()) return std::string();

  if (auto failure = ensure_loaded(s.get(), request.model_id, request.model_path, request.engine_type))
    return std::unexpected(*failure);

  std::unique_ptr<LoadedEngine> engine;
  {
    std::unique_lock slot_lock(s->slot_mutex);
    if (!s->clock->wait_for(slot_lock, s->slot_cv, kEngineWaitLimit, [&] { return s->slot != nullptr || !s->in_use; }))
      return std::unexpected(engine_wait_timeout("transcription"));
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
      std::lock_guard id_lock(s->id_mutex);
      s->current_id.reset();
    }
    engine.reset();
    {
      std::lock_guard slot_lock(s->slot_mutex);
      s->in_use = false;
    }
    s->slot_cv.notify_all();
    return std::unexpected(AppError::transcription("エンジンパニック: " + *escaped));
  }

  {
    std::lock_guard slot_lock(s->slot_mutex);
    s->slot = std::move(engine);
    s->in_use = false;
  }
  s->slot_cv.notify_all();
  s->last_use = unix_millis(*s->clock);
  if (!result) return std::unexpected(AppError::transcription("文字起こし失敗: " + result.error()));
  log::info(kOfflineEngineLog, "オフライン文字起こし完了: {} 文字", char_count(*result));
  return *result;
}

}  // namespace orevani
