#include "services/pipeline.h"

#include <exception>
#include <future>

#include "core/logging.h"
#include "core/runtime.h"
#include "core/text.h"
#include "db/dictionary_repository.h"
#include "db/format_category_repository.h"
#include "db/rules_repository.h"
#include "services/model_catalog.h"
#include "services/settings_service.h"

namespace orevani {

PipelineSettings resolve_pipeline_settings(const Settings& s, const FormatCategory* category) {
  const CategoryOverrides none;
  const CategoryOverrides& o = category && category->overrides ? *category->overrides : none;
  PipelineSettings p;
  p.transcription_mode = o.transcription_mode.value_or(s.transcription_mode);
  p.online_model = o.online_model.value_or(s.online_model);
  p.offline_model = o.offline_model.value_or(s.offline_model);
  p.translation_enabled = o.translation_enabled.value_or(s.translation_enabled);
  p.translation_mode = o.translation_mode.value_or(s.translation_mode);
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
  std::string hint;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) hint += ", ";
    hint += entries[i].display;
  }
  return hint;
}

std::optional<std::string> PipelineSteps::build_transcription_instructions(bool, const std::string&,
                                                                           const std::vector<PromptRule>&,
                                                                           const FormatCategory*) {
  return std::nullopt;
}

AppResult<std::string> PipelineSteps::transcribe_online(const std::vector<float>&, const std::string&,
                                                        const std::string&, const std::optional<std::string>&,
                                                        const std::optional<std::string>&) {
  return std::unexpected(AppError::api("オンライン文字起こしは利用できません"));
}

AppResult<TranslationOutcome> PipelineSteps::translate_text(const std::string&, const PipelineSettings&,
                                                            const std::string&, const std::string&) {
  return TranslationOutcome{};
}

std::string PipelineSteps::format_text(const std::string& text, const Settings&, const std::vector<PromptRule>&,
                                       const std::vector<FormatCategory>&, const std::optional<DetectedContext>&) {
  return text;
}

namespace {

// The offline road of step 3: the transcript, or the run's error text.
std::expected<std::string, std::string> transcribe_offline(const PipelineDeps& deps, std::vector<float> samples,
                                                           const PipelineSettings& ps, const Settings& settings,
                                                           const std::optional<std::string>& hint) {
  const ModelDefinition* def = find_model_definition(ps.offline_model);
  if (!def) return std::unexpected("不明なモデルID: " + ps.offline_model);
  const auto path = model_local_path(deps.models_dir, *def);
  if (!is_model_downloaded(deps.models_dir, ps.offline_model))
    return std::unexpected("オフラインモデルがダウンロードされていません: " + ps.offline_model);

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

}  // namespace

std::expected<PipelineResult, PipelineFailure> run_pipeline_keeping_transcript(
    const PipelineDeps& deps, std::vector<float> samples, std::optional<DetectedContext> context,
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
  const std::string transcription_mode = ps.transcription_mode;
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

  // Step 3: transcription.
  std::string transcript;
  if (ps.offline()) {
    auto text = transcribe_offline(deps, std::move(samples), ps, settings, hint);
    if (!text) return std::unexpected(Failure{text.error(), std::nullopt});
    transcript = std::move(*text);
  } else {
    auto text = steps.transcribe_online(samples, ps.online_model, transcription_language, hint, instructions);
    if (!text) return std::unexpected(Failure{text.error().message(), std::nullopt});
    transcript = std::move(*text);
  }

  // Step 4: the hallucination filter, for offline transcripts only.
  std::optional<HallucinationFilter> filter;
  if (ps.offline() && deps.load_filter) {
    auto loaded = deps.load_filter();
    if (loaded) filter = std::move(*loaded);
    else log::warn(kPipelineLog, "HallucinationFilterの初期化に失敗（スキップ）: {}", loaded.error());
  }

  // Step 5: filter, then dictionary.
  std::string original_text =
      post_process(transcript, transcription_language, filter ? &*filter : nullptr, *deps.database);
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

std::expected<PipelineResult, std::string> run_pipeline(const PipelineDeps& deps,
                                                                     std::vector<float> samples,
                                                                     std::optional<DetectedContext> context,
                                                                     std::uint64_t duration_ms) {
  auto r = run_pipeline_keeping_transcript(deps, std::move(samples), std::move(context), duration_ms);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

}  // namespace orevani
