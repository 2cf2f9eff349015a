#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "db/database.h"
#include "models/format_category.h"
#include "models/rules.h"
#include "models/settings.h"
#include "services/context_detector.h"
#include "services/offline_engine.h"
#include "services/pipeline_result.h"
#include "services/post_processor.h"

namespace orevani {

class Runtime;

inline constexpr const char* kPipelineLog = "taliro_lib::coordinator";

// The eight settings a format category may override, as in force for one run.
struct PipelineSettings {
  std::string transcription_mode;
  std::string online_model;
  std::string offline_model;
  bool translation_enabled = false;
  std::string translation_mode;
  std::string online_translation_model;
  std::string offline_translation_model;
  std::string output_language;

  bool offline() const { return transcription_mode == "offline"; }
  const std::string& transcription_model() const { return offline() ? offline_model : online_model; }
};

// Field by field: the category's override when it has one, the global setting otherwise.
PipelineSettings resolve_pipeline_settings(const Settings& settings, const FormatCategory* category);
// The first category whose id is the context's category id; none without a context or id.
const FormatCategory* find_run_category(const std::vector<FormatCategory>& categories,
                                        const std::optional<DetectedContext>& context);
// The dictionary's display values joined with ", "; none for an empty dictionary.
std::optional<std::string> transcription_hint(const std::vector<UserDictionaryEntry>& entries);

struct TranslationOutcome {
  std::optional<std::string> translated_text;
  std::optional<std::string> output_language;
};

// The online upload, the translation and the formatting steps. The defaults here transcribe
// nothing online, never translate and never format; the real steps replace them.
class PipelineSteps {
 public:
  virtual ~PipelineSteps() = default;
  virtual std::optional<std::string> build_transcription_instructions(bool format_enabled, const std::string& model,
                                                                      const std::vector<PromptRule>& rules,
                                                                      const FormatCategory* category);
  virtual AppResult<std::string> transcribe_online(const std::vector<float>& samples, const std::string& model,
                                                   const std::string& language, const std::optional<std::string>& hint,
                                                   const std::optional<std::string>& instructions);
  virtual AppResult<TranslationOutcome> translate_text(const std::string& text, const PipelineSettings& settings,
                                                       const std::string& source_language,
                                                       const std::string& translation_prompts);
  // Never fails: whatever goes wrong, the text that came in is the answer.
  virtual std::string format_text(const std::string& text, const Settings& settings,
                                  const std::vector<PromptRule>& rules, const std::vector<FormatCategory>& categories,
                                  const std::optional<DetectedContext>& context);
};

struct PipelineDeps {
  db::Database* database = nullptr;
  std::shared_ptr<OfflineTranscriptionEngine> engine;
  std::shared_ptr<Runtime> runtime;  // none: the offline transcription runs on the calling thread
  std::filesystem::path models_dir;
  std::function<TextResult<HallucinationFilter>()> load_filter;
  std::shared_ptr<PipelineSteps> steps;
};

// One finished recording to text; the error is the text the processing task classifies.
// As run_pipeline, but a failed translation carries the transcript it had, so the dictation can be kept.
std::expected<PipelineResult, PipelineFailure> run_pipeline_keeping_transcript(
    const PipelineDeps& deps, std::vector<float> samples, std::optional<DetectedContext> context,
    std::uint64_t duration_ms);
std::expected<PipelineResult, std::string> run_pipeline(const PipelineDeps& deps,
                                                                     std::vector<float> samples,
                                                                     std::optional<DetectedContext> context,
                                                                     std::uint64_t duration_ms);

}  // namespace orevani
