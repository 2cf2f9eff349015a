#include "dictation/dictation.h"
#include "dictation/internal/post_processor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>

#include "core/logging.h"
#include "core/runtime.h"
#include "core/text.h"
#include "db/dictionary_repository.h"
#include "db/format_category_repository.h"
#include "db/rules_repository.h"
#include "cloud/cloud.h"
#include "services/api_keys.h"
#include "speech/speech.h"
#include "local_llm/local_llm.h"
#include "services/settings_service.h"

namespace orevani {

PipelineSettings resolve_pipeline_settings(const Settings& s, const FormatCategory* category) {
  const CategoryOverrides none;
  const CategoryOverrides& o = category && category->overrides ? *category->overrides : none;
  PipelineSettings p;
  p.transcription_mode = o.transcription_mode ? Choice<ProcessingMode>(*o.transcription_mode) : s.transcription_mode;
  p.online_model = o.online_model.value_or(s.online_model);
  p.offline_model = o.offline_model.value_or(s.offline_model);
  p.translation_enabled = o.translation_enabled.value_or(s.translation_enabled);
  p.translation_mode = o.translation_mode ? Choice<ProcessingMode>(*o.translation_mode) : s.translation_mode;
  p.online_translation_model = o.online_translation_model.value_or(s.online_translation_model);
  p.offline_translation_model = o.offline_translation_model.value_or(s.offline_translation_model);
  p.output_language = o.output_language.value_or(s.output_language);
  return p;
}

const FormatCategory* find_run_category(const std::vector<FormatCategory>& categories,
                                        const std::optional<DetectedContext>& context) {
  if (!context || context->category_id.empty()) return nullptr;
  for (const auto& c : categories)
    if (c.id == context->category_id) return &c;
  return nullptr;
}

std::optional<std::string> transcription_hint(const std::vector<UserDictionaryEntry>& entries) {
  if (entries.empty()) return std::nullopt;
  return prompt::join_display_values(entries);
}

std::string encode_wav(std::span<const float> samples) {
  const std::uint32_t data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_size);
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&out](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  out += "RIFF";
  u32(data_size + 36);
  out += "WAVEfmt ";
  u32(16);
  u16(1);      // PCM
  u16(1);      // mono
  u32(16000);  // samples per second
  u32(32000);  // bytes per second
  u16(2);      // block align
  u16(16);     // bits per sample
  out += "data";
  u32(data_size);
  for (float s : samples) {
    std::int16_t v = 0;
    if (!std::isnan(s)) {
      const float scaled = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
      v = static_cast<std::int16_t>(std::clamp(std::trunc(scaled), -32768.0f, 32767.0f));
    }
    u16(static_cast<std::uint16_t>(v));
  }
  return out;
}

std::vector<std::string> format_prompt_lines(std::string_view format_prompt) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= format_prompt.size()) {
    const auto nl = format_prompt.find('\n', from);
    const auto line = format_prompt.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    const auto trimmed = trim(line);  // a carriage return before the line feed goes with the white space
    if (!trimmed.empty()) lines.emplace_back(trimmed);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return lines;
}

std::optional<std::string> build_transcription_instructions(bool format_enabled, const std::string& model,
                                                            const std::vector<PromptRule>& rules,
                                                            const FormatCategory* category) {
  if (!format_enabled || (model != "gpt-4o-transcribe" && model != "gpt-4o-mini-transcribe")) return std::nullopt;
  std::vector<std::string> lines;
  for (const auto& r : rules) lines.push_back(r.content);
  if (category)
    for (auto& l : format_prompt_lines(category->format_prompt)) lines.push_back(std::move(l));
  if (lines.empty()) return std::nullopt;
  std::string out =
      "Format the transcribed text according to these rules. Only apply the specified changes; do not alter "
      "anything else.\n";
  for (const auto& l : lines) out += "\n- " + l;
  return out;
}

std::string language_display_name(std::string_view code) {
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"ja", "Japanese"}, {"en", "English"},    {"zh", "Chinese"},   {"ko", "Korean"},  {"fr", "French"},
      {"it", "Italian"},  {"de", "German"},     {"es", "Spanish"},   {"pt", "Portuguese"}, {"ru", "Russian"},
      {"ar", "Arabic"},   {"hi", "Hindi"},      {"th", "Thai"},      {"vi", "Vietnamese"}, {"id", "Indonesian"},
  };
  for (const auto& [c, name] : kNames)
    if (c == code) return std::string(name);
  if (code != "auto" && !code.empty()) log::warn(kPipelineLog, "未知の言語コード: {}", code);
  return {};
}

std::vector<std::string> build_format_rules(const std::vector<UserDictionaryEntry>& entries,
                                            const DetectedContext& context,
                                            const std::vector<FormatCategory>& categories,
                                            const std::vector<PromptRule>& rules, const FormatCategory** matched) {
  std::vector<std::string> out;
  if (auto glossary = prompt::glossary_hint(entries)) out.push_back(std::move(*glossary));
  for (const auto& r : rules) out.push_back(r.content);
  const FormatCategory* category = find_run_category(categories, context);
  if (category)
    for (auto& l : format_prompt_lines(category->format_prompt)) out.push_back(std::move(l));
  if (matched) *matched = category;
  return out;
}

namespace {

// Optional values in the formatter's logs: None, or Some("value").
std::string debug_optional(const FormatCategory* category) {
  return orevani::debug_optional(category ? std::optional<std::string>(category->id) : std::nullopt);
}

}  // namespace

std::optional<std::string> PipelineSteps::build_transcription_instructions(bool format_enabled,
                                                                           const std::string& model,
                                                                           const std::vector<PromptRule>& rules,
                                                                           const FormatCategory* category) {
  return orevani::build_transcription_instructions(format_enabled, model, rules, category);
}

AppResult<std::string> PipelineSteps::transcribe_online(const std::vector<float>& samples, const std::string& model,
                                                        const std::string& language,
                                                        const std::optional<std::string>& hint,
                                                        const std::optional<std::string>& instructions) {
  std::string wav = encode_wav(samples);
  log::debug(kPipelineLog, "WAVエンコード完了: {} バイト", wav.size());
  auto key = read_openai_api_key(deps_.secrets.get());
  if (!key) return std::unexpected(key.error());
  return openai::openai_transcribe(deps_.cloud, *key, model, language, std::move(wav), hint, instructions);
}

AppResult<TranslationOutcome> PipelineSteps::translate_text(const std::string& text, const PipelineSettings& settings,
                                                            const std::string& source_language,
                                                            const std::string& translation_prompts) {
  if (!settings.translation_enabled) {
    log::debug(kPipelineLog, "翻訳は無効です。スキップします");
    return TranslationOutcome{};
  }
  if (source_language == settings.output_language) {
    log::info(kPipelineLog, "出力言語と文字起こし言語が同じです ({}). 翻訳をスキップします", settings.output_language);
    return TranslationOutcome{};
  }
  const std::vector<std::string> instructions = string_list_from_text(translation_prompts);
  const std::string source_name = language_display_name(source_language);
  const std::string target_name = language_display_name(settings.output_language);

  auto translated = settings.translation_mode == ProcessingMode::Offline
                        ? translate_offline(text, source_name, target_name, settings.offline_translation_model,
                                            instructions)
                        : translate_online(text, source_name, target_name, settings.online_translation_model,
                                           instructions);
  if (!translated) return std::unexpected(translated.error());
  return TranslationOutcome{std::move(*translated), settings.output_language};
}

AppResult<std::string> PipelineSteps::translate_offline(const std::string& text, const std::string& source_name,
                                                        const std::string& target_name, const std::string& model,
                                                        const std::vector<std::string>& instructions) {
  if (!deps_.local_server) return std::unexpected(AppError::ollama_server("Ollamaバイナリがインストールされていません"));
  return translate_with_local_server(*deps_.local_server, deps_.local_llm.base_url, text, source_name, target_name,
                                     model, instructions, deps_.clock ? *deps_.clock : *real_clock());
}

AppResult<std::string> PipelineSteps::translate_online(const std::string& text, const std::string& source_name,
                                                       const std::string& target_name, const std::string& model,
                                                       const std::vector<std::string>& instructions) {
  AppResult<std::string> answer;
  if (model.starts_with("gemini-")) {
    auto key = read_gemini_api_key(deps_.secrets.get());
    if (!key) return std::unexpected(key.error());
    answer = gemini::gemini_translate(deps_.cloud, *key, model, text, source_name, target_name, instructions);
  } else {
    auto key = read_openai_api_key(deps_.secrets.get());
    if (!key) return std::unexpected(key.error());
    answer = openai::openai_translate(deps_.cloud, *key, model, text, source_name, target_name, instructions);
  }
  // An empty answer to a text with words in it is no translation: the dictation keeps its transcript.
  if (answer && answer->empty() && !trim(text).empty())
    return std::unexpected(AppError::translation("翻訳APIの応答が空です"));
  return answer;
}

std::string PipelineSteps::format_text(const std::string& text, const Settings& settings,
                                       const std::vector<PromptRule>& rules,
                                       const std::vector<FormatCategory>& categories,
                                       const std::optional<DetectedContext>& context) {
  std::vector<UserDictionaryEntry> entries;
  if (deps_.database) {
    auto guard = deps_.database->lock();
    if (auto loaded = db::load_dictionary_entries(guard.conn())) entries = std::move(*loaded);
  }
  const bool enabled = settings.output_rules_enabled;
  const bool offline = settings.output_rules_mode == ProcessingMode::Offline;
  const std::string& model = offline ? settings.offline_output_rules_model : settings.output_rules_model;
  const bool should_apply = (enabled && (context || !rules.empty())) || !entries.empty();
  log::info(kPipelineLog,
            "[format-preflight] enabled={}, mode={}, model={}, global_rules={}, category={}, dict={}, should_apply={}",
            enabled, settings.output_rules_mode, model, rules.size(), context ? context->category_id : "(none)",
            entries.size(), should_apply);
  if (!should_apply) {
    log::info(kPipelineLog, "[format-skipped] 整形対象ルールが存在しないためスキップ (enabled={}, rules={}, dict={})",
              enabled, rules.size(), entries.size());
    return text;
  }

  static const std::vector<PromptRule> kNoRules;
  static const std::vector<FormatCategory> kNoCategories;
  const auto& passed_rules = enabled ? rules : kNoRules;
  const auto& passed_categories = enabled ? categories : kNoCategories;
  const DetectedContext passed_context = context ? *context : DetectedContext{};
  FormatOutcome out = offline ? format_offline(text, model, entries, passed_context, passed_categories, passed_rules)
                              : format_online(text, model, entries, passed_context, passed_categories, passed_rules);
  if (out.category_id) {
    if (offline) log::info(kPipelineLog, "出力ルールカテゴリ適用（オフライン）: {}", *out.category_id);
    else log::info(kPipelineLog, "出力ルールカテゴリ適用（オンライン）: {}", *out.category_id);
  }
  if (trim(out.text) == trim(text))
    log::warn(kPipelineLog, "[format-identity-warn] 整形前後でテキストが変化していません (mode={}, input_len={})",
              settings.output_rules_mode, text.size());
  return std::move(out.text);
}

FormatOutcome PipelineSteps::format_offline(const std::string& text, const std::string& model,
                                            const std::vector<UserDictionaryEntry>& entries,
                                            const DetectedContext& context,
                                            const std::vector<FormatCategory>& categories,
                                            const std::vector<PromptRule>& rules) {
  const FormatCategory* category = nullptr;
  OfflineFormatRequest request{text, model, build_format_rules(entries, context, categories, rules, &category),
                               std::nullopt, rules.size(), entries.size()};
  if (category) request.category_id = category->id;
  std::string formatted =
      orevani::format_offline(deps_.local_llm.base_url, request, deps_.clock ? *deps_.clock : *real_clock());
  return {std::move(formatted), std::move(request.category_id)};
}

FormatOutcome PipelineSteps::format_online(const std::string& text, const std::string& model,
                                           const std::vector<UserDictionaryEntry>& entries,
                                           const DetectedContext& context,
                                           const std::vector<FormatCategory>& categories,
                                           const std::vector<PromptRule>& rules) {
  const FormatCategory* category = nullptr;
  const auto format_rules = build_format_rules(entries, context, categories, rules, &category);
  std::optional<std::string> category_id;
  if (category) category_id = category->id;
  if (format_rules.empty()) return {text, category_id};
  prompt::warn_answer_requests(format_rules);
  log::info(kContextFormatterLog, "フォーマットルール適用: カテゴリ={}, ルール数={}", debug_optional(category),
            format_rules.size());

  const bool gemini = model.starts_with("gemini-");
  auto key = gemini ? read_gemini_api_key(deps_.secrets.get()) : read_openai_api_key(deps_.secrets.get());
  if (!key) {
    if (gemini) log::warn(kContextFormatterLog, "Gemini APIキーの取得に失敗（フォーマットスキップ）: {}", key.error().message());
    else log::warn(kContextFormatterLog, "OpenAI APIキーの取得に失敗（フォーマットスキップ）: {}", key.error().message());
    return {text, category_id};
  }
  if (trim(text).empty()) return {text, category_id};

  auto answer = gemini ? gemini::gemini_format(deps_.cloud, *key, model, format_rules, text)
                       : openai::openai_format(deps_.cloud, *key, model, format_rules, text);
  // An empty answer is a failed formatting, not an empty dictation.
  if (answer && answer->empty()) answer = std::unexpected(AppError::api("フォーマットAPIの応答が空です"));
  if (!answer) {
    log::error(kContextFormatterLog, "LLMフォーマットに失敗（元テキストを使用）: {}", answer.error().message());
    return {text, category_id};
  }
  log::info(kContextFormatterLog, "LLMフォーマット適用完了");
  return {std::move(*answer), category_id};
}

namespace {

// The offline road of step 3: the transcript, or the run's error text.
std::expected<std::string, std::string> transcribe_offline(const PipelineDeps& deps, std::vector<float> samples,
                                                           const PipelineSettings& ps, const Settings& settings,
                                                           const std::optional<std::string>& hint) {
  const ModelDefinition* def = find_model_definition(ps.offline_model);
  if (!def) return std::unexpected("不明なモデルID: " + echo_value(ps.offline_model));
  const auto path = model_local_path(deps.models_dir, *def);
  if (!is_model_downloaded(deps.models_dir, ps.offline_model))
    return std::unexpected("オフラインモデルがダウンロードされていません: " + echo_value(ps.offline_model));

  TranscriptionRequest request{std::move(samples), ps.offline_model, path.string(), settings.transcription_language,
                               hint, deps.engine, def->engine_type};
  AppResult<std::string> result = std::unexpected(AppError::transcription("モデルがロードされていません"));
  try {
    if (deps.runtime) {
      result = deps.runtime->run_blocking([r = std::move(request)]() mutable { return run_offline_transcription(std::move(r)); })
                   .get();
    } else {
      result = run_offline_transcription(std::move(request));
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string("オフライン文字起こしタスクがパニック: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("オフライン文字起こしタスクがパニック: unknown panic"));
  }
  if (!result) return std::unexpected(result.error().message());
  return *result;
}

// Steps 1 to 8; run_pipeline_keeping_transcript cleans what it hands back.
std::expected<PipelineResult, PipelineFailure> run_steps(const PipelineDeps& deps, std::vector<float> samples,
                                                         std::optional<DetectedContext> context,
                                                         std::uint64_t duration_ms) {
  using Failure = PipelineFailure;
  PipelineSteps default_steps;
  PipelineSteps& steps = deps.steps ? *deps.steps : default_steps;

  // Step 1: settings, categories and global rules in one hold of the lock.
  Settings settings;
  std::vector<FormatCategory> categories;
  std::vector<PromptRule> rules;
  {
    auto guard = deps.database->lock();
    auto loaded = settings::load_settings(guard.conn());
    settings = loaded ? std::move(*loaded) : default_settings();
    auto cats = db::load_format_categories(guard.conn());
    if (cats) categories = std::move(*cats);
    auto rl = db::load_prompt_rules(guard.conn());
    if (rl) rules = std::move(*rl);
  }
  const FormatCategory* category = find_run_category(categories, context);
  const PipelineSettings ps = resolve_pipeline_settings(settings, category);
  log::info(kPipelineLog, "パイプライン設定解決: mode={}, translation={}, output_lang={}, override={}",
            ps.transcription_mode, ps.translation_enabled, ps.output_language, category ? category->name : "none");
  const std::string transcription_language = settings.transcription_language;
  const std::string transcription_mode = ps.transcription_mode.text();
  const std::string transcription_model = ps.transcription_model();

  // Step 2: the hint from the dictionary, and the instructions for the online upload.
  std::optional<std::string> hint;
  {
    auto guard = deps.database->lock();
    auto entries = db::load_dictionary_entries(guard.conn());
    if (entries) hint = transcription_hint(*entries);
  }
  const auto instructions =
      steps.build_transcription_instructions(settings.output_rules_enabled, transcription_model, rules, category);

  // Step 3: transcription. The later steps work on clean text; the handed-back texts are cleaned
  // once more at the end, whatever step produced them.
  std::string transcript;
  if (ps.offline()) {
    auto text = transcribe_offline(deps, std::move(samples), ps, settings, hint);
    if (!text) return std::unexpected(Failure{text.error(), std::nullopt});
    transcript = strip_control_characters(*text);
  } else {
    auto text = steps.transcribe_online(samples, ps.online_model, transcription_language, hint, instructions);
    if (!text) return std::unexpected(Failure{text.error().message(), std::nullopt});
    transcript = strip_control_characters(*text);
  }

  // Step 4: the hallucination filter, for offline transcripts only.
  std::optional<HallucinationFilter> filter;
  if (ps.offline() && deps.load_filter) {
    auto loaded = deps.load_filter();
    if (loaded) filter = std::move(*loaded);
    else log::warn(kPipelineLog, "HallucinationFilterの初期化に失敗（スキップ）: {}", loaded.error());
  }

  // Step 5: filter, then dictionary.
  // A dictionary entry can put anything into the text, and the translation gets it next.
  std::string original_text = strip_control_characters(
      post_process(transcript, transcription_language, filter ? &*filter : nullptr, *deps.database));
  log::info(kPipelineLog, "後処理完了: {} → {} 文字", char_count(transcript), char_count(original_text));

  // Step 6: translation; its error ends the run.
  PipelineResult result;
  result.transcription_language = transcription_language;
  result.transcription_mode = transcription_mode;
  result.transcription_model = transcription_model;
  result.duration_ms = duration_ms;
  auto translation = steps.translate_text(original_text, ps, transcription_language, settings.translation_prompts);
  if (!translation) {
    // The dictation still exists: hand the untranslated transcript back so it can be kept.
    result.original_text = original_text;
    result.output_text = original_text;
    return std::unexpected(Failure{translation.error().message(), std::move(result)});
  }
  if (translation->translated_text) translation->translated_text = strip_control_characters(*translation->translated_text);
  const std::string& to_format = translation->translated_text ? *translation->translated_text : original_text;
  if (translation->translated_text) {
    result.translated_text = translation->translated_text;
    result.output_language = translation->output_language;
  }

  // Step 7: formatting never ends the run.
  result.output_text = steps.format_text(to_format, settings, rules, categories, context);

  result.original_text = std::move(original_text);
  return result;
}

// What a run hands back is stored in the history and typed into another window.
void strip_result_texts(PipelineResult& r) {
  r.original_text = strip_control_characters(r.original_text);
  if (r.translated_text) r.translated_text = strip_control_characters(*r.translated_text);
  r.output_text = strip_control_characters(r.output_text);
}

}  // namespace

std::expected<PipelineResult, PipelineFailure> run_pipeline_keeping_transcript(
    const PipelineDeps& deps, std::vector<float> samples, std::optional<DetectedContext> context,
    std::uint64_t duration_ms) {
  auto r = run_steps(deps, std::move(samples), std::move(context), duration_ms);
  if (r) strip_result_texts(*r);
  else if (r.error().transcript) strip_result_texts(*r.error().transcript);
  return r;
}

std::expected<PipelineResult, std::string> run_pipeline(const PipelineDeps& deps,
                                                                     std::vector<float> samples,
                                                                     std::optional<DetectedContext> context,
                                                                     std::uint64_t duration_ms) {
  auto r = run_pipeline_keeping_transcript(deps, std::move(samples), std::move(context), duration_ms);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

}  // namespace orevani
