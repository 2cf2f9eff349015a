#include "speech/internal/whisper_engine.h"

#include <cstdint>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <glib.h>

#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"
#include "whisper.h"

namespace orevani {

namespace {

// whisper.cpp reports its progress on standard error by default; only its warnings and errors
// are kept, in our log.
void forward_whisper_log(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR) return;
  std::string_view line(text ? text : "");
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty()) log::debug(log_target::kOfflineEngine, "whisper.cpp: {}", line);
}

void quiet_whisper_once() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(forward_whisper_log, nullptr); });
}

}  // namespace

// Whether the model file holds every part its own header announces. whisper.cpp allocates the
// weights before reading them and does not free them when the file then runs short, so a cut
// file is refused here instead of leaking up to the model's size on every attempt.
// The walk keeps its own position and steps over the tens of thousands of small vocabulary
// entries within the stream's buffer: a seek or position query per entry is a system call each and
// made the check cost more than the rest of a small model's load.
bool model_file_complete(const std::filesystem::path& model_file) {
  std::ifstream in(model_file, std::ios::binary);
  std::error_code ec;
  const auto size = std::filesystem::file_size(model_file, ec);
  if (!in || ec) return false;
  std::uint64_t at = 0;
  const auto i32 = [&](std::int32_t& v) {
    if (!in.read(reinterpret_cast<char*>(&v), sizeof v)) return false;
    at += sizeof v;
    return true;
  };
  const auto skip = [&](std::uint64_t n) {
    if (n > size - at) return false;
    constexpr std::uint64_t kReadThrough = 1 << 16;
    if (n < kReadThrough) in.ignore(static_cast<std::streamsize>(n));
    else in.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    at += n;
    return static_cast<bool>(in);
  };
  std::int32_t magic = 0, hparams[11] = {}, n_mel = 0, n_fft = 0, n_vocab = 0;
  if (!i32(magic) || magic != 0x67676d6c) return true;  // not ggml at all: whisper.cpp refuses it before allocating
  for (auto& h : hparams)
    if (!i32(h)) return false;
  if (!i32(n_mel) || !i32(n_fft) || n_mel < 0 || n_fft < 0) return false;
  if (!skip(std::uint64_t(n_mel) * std::uint64_t(n_fft) * sizeof(float))) return false;
  if (!i32(n_vocab) || n_vocab < 0) return false;
  for (std::int32_t i = 0; i < n_vocab; ++i) {
    std::int32_t len = 0;
    if (!i32(len) || len < 0 || !skip(std::uint64_t(len))) return false;
  }
  for (;;) {
    std::int32_t n_dims = 0, length = 0, type = 0;
    if (at == size) return true;  // ends after a whole tensor
    if (!i32(n_dims) || !i32(length) || !i32(type)) return false;
    if (n_dims < 1 || n_dims > 4 || length < 0 || type < 0 || type >= GGML_TYPE_COUNT) return false;
    if (ggml_blck_size(static_cast<ggml_type>(type)) <= 0) return false;
    std::int64_t elements = 1;
    for (std::int32_t d = 0; d < n_dims; ++d) {
      std::int32_t ne = 0;
      if (!i32(ne) || ne < 0 || (ne > 0 && elements > (std::int64_t{1} << 40) / ne)) return false;
      elements *= ne;
    }
    if (elements % ggml_blck_size(static_cast<ggml_type>(type)) != 0) return false;
    if (!skip(std::uint64_t(length))) return false;
    if (!skip(ggml_row_size(static_cast<ggml_type>(type), elements))) return false;
  }
}

WhisperModel::~WhisperModel() {
  // The state belongs to the context: free it first.
  if (state_) whisper_free_state(state_);
  ctx_.reset();
}

TextResult<std::unique_ptr<WhisperModel>> WhisperModel::load(const std::filesystem::path& model_file) {
  quiet_whisper_once();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model_file, ec))
    return std::unexpected("モデルファイルが見つかりません: " + model_file.string());

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  params.flash_attn = true;
  params.dtw_token_timestamps = false;
  if (!model_file_complete(model_file)) return std::unexpected("モデルファイルを読み込めません: " + model_file.string());
  whisper_context* raw = nullptr;
  try {
    raw = whisper_init_from_file_with_params_no_state(model_file.c_str(), params);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("モデルファイルを読み込めません: ") + e.what());
  }
  if (!raw) return std::unexpected("モデルファイルを読み込めません: " + model_file.string());
  std::shared_ptr<whisper_context> ctx(raw, whisper_free);

  whisper_state* state = nullptr;
  try {
    state = whisper_init_state(ctx.get());
  } catch (const std::exception& e) {
    return std::unexpected(std::string("デコード状態を作成できません: ") + e.what());
  }
  if (!state) return std::unexpected("デコード状態を作成できません: " + model_file.string());
  return std::unique_ptr<WhisperModel>(new WhisperModel(std::move(ctx), state));
}

namespace {

whisper_full_params dictation_params() {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  p.beam_search.beam_size = 3;
  p.beam_search.patience = -1.0f;
  p.detect_language = false;
  p.translate = false;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.suppress_blank = true;
  p.suppress_nst = true;
  p.no_speech_thold = 0.2f;
  return p;
}

}  // namespace

void WhisperModel::warm_up(const std::function<bool()>& give_way) {
  const std::vector<float> silence(16000, 0.0f);
  whisper_full_params p = dictation_params();
  p.language = "en";
  // One step of the beams is enough, and silence needs no second try at a higher temperature.
  p.max_tokens = 1;
  p.temperature_inc = 0.0f;
  p.no_timestamps = true;
  p.single_segment = true;
  // whisper.cpp asks before the encoder and between the decoder's steps (not within a step).
  std::function<bool()> asked = give_way;
  p.encoder_begin_callback = [](whisper_context*, whisper_state*, void* data) {
    return !(*static_cast<std::function<bool()>*>(data))();
  };
  p.encoder_begin_callback_user_data = &asked;
  p.abort_callback = [](void* data) { return (*static_cast<std::function<bool()>*>(data))(); };
  p.abort_callback_user_data = &asked;
  const int rc = whisper_full_with_state(ctx_.get(), state_, p, silence.data(), static_cast<int>(silence.size()));
  // Cut short, whisper.cpp reports the stop as a failure.
  if (rc != 0 && !asked()) log::debug(log_target::kOfflineEngine, "ウォームアップに失敗しました (code {})", rc);
}

TextResult<std::string> WhisperModel::transcribe(const std::vector<float>& samples,
                                                 const std::optional<std::string>& language,
                                                 const std::optional<std::string>& initial_prompt,
                                                 std::vector<WhisperSegment>* segments) {
  if (language && language->find('\0') != std::string::npos)
    throw std::invalid_argument("language contains a NUL character");
  if (initial_prompt && initial_prompt->find('\0') != std::string::npos)
    throw std::invalid_argument("initial prompt contains a NUL character");

  whisper_full_params p = dictation_params();
  p.language = language ? language->c_str() : nullptr;
  p.initial_prompt = initial_prompt && !initial_prompt->empty() ? initial_prompt->c_str() : nullptr;

  const int rc = whisper_full_with_state(ctx_.get(), state_, p, samples.data(), static_cast<int>(samples.size()));
  if (rc != 0) return std::unexpected("whisper_full_with_state が失敗しました (code " + std::to_string(rc) + ")");

  std::string joined;
  const int n = whisper_full_n_segments_from_state(state_);
  for (int i = 0; i < n; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state_, i);
    if (!text) return std::unexpected("セグメント " + std::to_string(i) + " のテキストがありません");
    const std::string_view view(text);
    if (!g_utf8_validate(view.data(), static_cast<gssize>(view.size()), nullptr))
      return std::unexpected("セグメント " + std::to_string(i) + " のテキストが UTF-8 ではありません");
    joined += view;
    if (segments) {
      // Timestamps are centiseconds: far inside the range a double holds exactly.
      const auto t0 = static_cast<double>(whisper_full_get_segment_t0_from_state(state_, i));
      const auto t1 = static_cast<double>(whisper_full_get_segment_t1_from_state(state_, i));
      segments->push_back({std::string(view), t0 / 100.0, t1 / 100.0});
    }
  }
  return std::string(trim(joined));
}

}  // namespace orevani
