#include "speech/internal/sherpa_onnx.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/install_paths.h"

namespace orevani {

namespace {

// Our declarations of the parts of the sherpa-onnx 1.13.8 C interface we use. Only the leading
// members of the offline recogniser configuration are spelled out; the library reads more members
// after them, which the zeroed reserve covers (zero and null mean "default" to it).
struct FeatureConfig {
  std::int32_t sample_rate;
  std::int32_t feature_dim;
};
struct TransducerConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};
struct SingleModelConfig {
  const char* model;
};
struct WhisperConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  std::int32_t tail_paddings;
  std::int32_t enable_token_timestamps;
  std::int32_t enable_segment_timestamps;
};
struct SenseVoiceConfig {
  const char* model;
  const char* language;
  std::int32_t use_itn;
};
struct RecognizerConfigHead {
  FeatureConfig feat_config;
  // model_config:
  TransducerConfig transducer;
  SingleModelConfig paraformer;
  SingleModelConfig nemo_ctc;
  WhisperConfig whisper;
  SingleModelConfig tdnn;
  const char* tokens;
  std::int32_t num_threads;
  std::int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SenseVoiceConfig sense_voice;
};
struct RecognizerConfig {
  RecognizerConfigHead head;
  unsigned char reserve[8192];
};
static_assert(offsetof(RecognizerConfigHead, transducer) == 8);
static_assert(offsetof(RecognizerConfigHead, whisper) == 48);
static_assert(offsetof(RecognizerConfigHead, tokens) == 104);
static_assert(offsetof(RecognizerConfigHead, sense_voice) == 160);

struct RecognizerResult {
  const char* text;
  // further members are not read
};

struct Api {
  const void* (*create_recognizer)(const RecognizerConfig*);
  void (*set_config)(const void*, const RecognizerConfig*);
  void (*destroy_recognizer)(const void*);
  const void* (*create_stream)(const void*);
  void (*destroy_stream)(const void*);
  void (*accept_waveform)(const void*, std::int32_t, const float*, std::int32_t);
  void (*decode)(const void*, const void*);
  const RecognizerResult* (*get_result)(const void*);
  void (*destroy_result)(const RecognizerResult*);
  const char* (*version)();
};

std::string ort_dir_candidate() {
  const char* ort = std::getenv("ORT_DYLIB_PATH");
  if (!ort || !*ort) return {};
  return std::filesystem::path(ort).parent_path().string();
}

TextResult<const Api*> load_api() {
  static std::mutex mutex;
  static std::optional<TextResult<const Api*>> loaded;
  std::lock_guard lock(mutex);
  if (loaded) return *loaded;

  void* handle = nullptr;
  std::string errors;
  for (const auto& path : sherpa_onnx_library_candidates()) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    const char* e = dlerror();
    errors += (errors.empty() ? "" : "; ") + std::string(e ? e : path.string());
  }
  if (!handle) {
    loaded = std::unexpected("sherpa-onnx ライブラリを読み込めません: " + errors);
    return *loaded;
  }
  static Api api;
  auto sym = [&](const char* name) { return dlsym(handle, name); };
  bool ok = true;
  auto bind = [&](auto& fn, const char* name) {
    void* p = sym(name);
    if (!p) ok = false;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
  bind(api.create_recognizer, "SherpaOnnxCreateOfflineRecognizer");
  bind(api.set_config, "SherpaOnnxOfflineRecognizerSetConfig");
  bind(api.destroy_recognizer, "SherpaOnnxDestroyOfflineRecognizer");
  bind(api.create_stream, "SherpaOnnxCreateOfflineStream");
  bind(api.destroy_stream, "SherpaOnnxDestroyOfflineStream");
  bind(api.accept_waveform, "SherpaOnnxAcceptWaveformOffline");
  bind(api.decode, "SherpaOnnxDecodeOfflineStream");
  bind(api.get_result, "SherpaOnnxGetOfflineStreamResult");
  bind(api.destroy_result, "SherpaOnnxDestroyOfflineRecognizerResult");
  bind(api.version, "SherpaOnnxGetVersionStr");
  if (!ok) {
    loaded = std::unexpected(std::string("sherpa-onnx ライブラリに必要な関数がありません"));
    return *loaded;
  }
  loaded = &api;
  return *loaded;
}

// The files each engine reads from its model directory, each by the names it accepts (the first
// preferred). The loaders and the install check both read these.
using Names = std::initializer_list<const char*>;
constexpr Names kSenseVoiceModel{"model.int8.onnx", "model.onnx"};
constexpr Names kEncoder{"encoder.int8.onnx", "encoder.onnx"};
constexpr Names kDecoder{"decoder.int8.onnx", "decoder.onnx"};
constexpr Names kJoiner{"joiner.int8.onnx", "joiner.onnx"};
constexpr Names kTokens{"tokens.txt"};

// The first of `names` present in `dir`, or none.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& dir, Names names) {
  std::error_code ec;
  for (const char* n : names)
    if (std::filesystem::is_regular_file(dir / n, ec)) return dir / n;
  return std::nullopt;
}

// The first of `names` present in `dir`; the first name when none is (the library then reports it).
std::string pick(const std::filesystem::path& dir, Names names) {
  return find_file(dir, names).value_or(dir / *names.begin()).string();
}

class SherpaEngine final : public OnnxEngine {
 public:
  SherpaEngine(const Api* api, const void* recognizer, std::unique_ptr<RecognizerConfig> config,
               std::vector<std::string> strings, bool language_aware)
      : api_(api), recognizer_(recognizer), config_(std::move(config)), strings_(std::move(strings)),
        language_aware_(language_aware) {}
  ~SherpaEngine() override { api_->destroy_recognizer(recognizer_); }

  TextResult<std::string> transcribe(const std::vector<float>& samples, const OnnxTranscribeOptions& options) override {
    if (samples.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected(std::string("音声が長すぎます"));
    if (language_aware_) {
      const std::string wanted = options.language.value_or("auto");
      if (wanted != language_) {
        language_ = wanted;
        config_->head.sense_voice.language = language_.c_str();
        api_->set_config(recognizer_, config_.get());
      }
    }
    const void* stream = api_->create_stream(recognizer_);
    if (!stream) return std::unexpected(std::string("ストリームを作成できません"));
    api_->accept_waveform(stream, 16000, samples.data(), static_cast<std::int32_t>(samples.size()));
    api_->decode(recognizer_, stream);
    const RecognizerResult* result = api_->get_result(stream);
    if (!result) {
      api_->destroy_stream(stream);
      return std::unexpected(std::string("認識結果を取得できません"));
    }
    std::string text = result->text ? result->text : "";
    api_->destroy_result(result);
    api_->destroy_stream(stream);
    return text;
  }

 private:
  const Api* api_;
  const void* recognizer_;
  std::unique_ptr<RecognizerConfig> config_;
  std::vector<std::string> strings_;  // the texts config_ points into
  bool language_aware_;
  std::string language_ = "auto";
};

TextResult<std::unique_ptr<OnnxEngine>> create(std::unique_ptr<RecognizerConfig> config, std::vector<std::string> strings,
                                               bool language_aware, const std::filesystem::path& dir) {
  auto api = load_api();
  if (!api) return std::unexpected(api.error());
  const void* recognizer = (*api)->create_recognizer(config.get());
  if (!recognizer) return std::unexpected("認識器を作成できません（モデルディレクトリ: " + dir.string() + "）");
  return std::unique_ptr<OnnxEngine>(
      new SherpaEngine(*api, recognizer, std::move(config), std::move(strings), language_aware));
}

std::unique_ptr<RecognizerConfig> base_config() {
  auto config = std::make_unique<RecognizerConfig>();
  std::memset(config.get(), 0, sizeof(RecognizerConfig));
  config->head.feat_config = {16000, 80};
  config->head.num_threads = 2;
  config->head.provider = "cpu";
  return config;
}

}  // namespace

std::vector<std::filesystem::path> sherpa_onnx_library_candidates() {
  std::vector<std::filesystem::path> out;
  const std::string ort_dir = ort_dir_candidate();
  if (!ort_dir.empty()) out.push_back(std::filesystem::path(ort_dir) / "libsherpa-onnx-c-api.so");
  if (auto root = install::root()) out.push_back(install::lib_dir(*root) / "libsherpa-onnx-c-api.so");
  return out;
}

TextResult<std::string> sherpa_onnx_version() {
  auto api = load_api();
  if (!api) return std::unexpected(api.error());
  const char* v = (*api)->version();
  return std::string(v ? v : "");
}

TextResult<std::unique_ptr<OnnxEngine>> create_sense_voice_engine(const std::filesystem::path& model_dir) {
  std::vector<std::string> strings{pick(model_dir, kSenseVoiceModel),
                                   pick(model_dir, kTokens), "auto"};
  auto config = base_config();
  config->head.sense_voice.model = strings[0].c_str();
  config->head.tokens = strings[1].c_str();
  config->head.sense_voice.language = strings[2].c_str();
  config->head.sense_voice.use_itn = 1;
  return create(std::move(config), std::move(strings), true, model_dir);
}

TextResult<std::unique_ptr<OnnxEngine>> create_parakeet_engine(const std::filesystem::path& model_dir) {
  std::vector<std::string> strings{pick(model_dir, kEncoder),
                                   pick(model_dir, kDecoder),
                                   pick(model_dir, kJoiner),
                                   pick(model_dir, kTokens), "nemo_transducer"};
  auto config = base_config();
  config->head.transducer = {strings[0].c_str(), strings[1].c_str(), strings[2].c_str()};
  config->head.tokens = strings[3].c_str();
  config->head.model_type = strings[4].c_str();
  return create(std::move(config), std::move(strings), false, model_dir);
}

std::vector<std::string> missing_model_files(EngineType type, const std::filesystem::path& model_dir) {
  std::vector<Names> needed;
  switch (type) {
    case EngineType::SenseVoice: needed = {kSenseVoiceModel, kTokens}; break;
    case EngineType::Parakeet: needed = {kEncoder, kDecoder, kJoiner, kTokens}; break;
    case EngineType::Whisper: break;
  }
  std::vector<std::string> missing;
  for (const Names names : needed)
    if (!find_file(model_dir, names)) missing.emplace_back(*names.begin());
  return missing;
}

}  // namespace orevani
