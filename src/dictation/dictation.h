#pragma once

// A dictation after the recording: the pipeline (transcription, dictionary, translation,
// formatting, history), the frontmost application's context, and the output step that puts the
// text into the application in front.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud.h"
#include "core/app_error.h"
#include "core/clock.h"
#include "core/log_targets.h"
#include "core/runtime.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "local_llm/local_llm.h"
#include "models/dictionary.h"
#include "models/format_category.h"
#include "models/rules.h"
#include "models/setting_choices.h"
#include "models/settings.h"
#include "platform/clipboard.h"
#include "platform/foreground_window.h"
#include "platform/keyboard.h"
#include "platform/secret_store.h"
#include "speech/speech.h"

namespace orevani {

// One history column per field.
struct PipelineResult {
  std::string original_text;
  std::optional<std::string> translated_text;
  std::string output_text;
  std::string transcription_language;
  std::optional<std::string> output_language;
  std::string transcription_mode;
  std::string transcription_model;
  std::uint64_t duration_ms = 0;
};

struct PipelineFailure {
  std::string message;
  // What the run had when it failed after transcribing (a failed translation), kept as history.
  std::optional<PipelineResult> transcript;
};


// The frontmost application when a recording started (formatting on), carried to the processing task:
// the pipeline reads the category, the output step the process name.
struct DetectedContext {
  std::string process_name;  // "unknown" when the query could not run; empty when it found nothing
  std::string window_title;
  std::string category_id;  // empty when no category was chosen

  bool operator==(const DetectedContext&) const = default;
};

// What the category choice needs of a format category, in list order.
struct CategoryMatchRule {
  std::string id;
  bool enabled = true;
  std::vector<std::string> process_patterns;
  std::vector<std::string> browser_keywords;
};

// The category for a process and window title: first enabled category whose process pattern is a
// substring of the name (case-insensitive); the browser category gives way to the first enabled
// other category whose browser keyword occurs in the title. Empty when none.
std::string choose_category(std::string_view process_name, std::string_view window_title,
                            const std::vector<CategoryMatchRule>& rules);

// The format categories' matching fields by sort_order; the error is the database's text.
TextResult<std::vector<CategoryMatchRule>> load_category_rules(db::Connection& conn);

struct ForegroundSnapshot {
  std::string process_name;
  std::string window_title;
  bool timed_out = false;
};

// Queries the frontmost process name and window title (both cleaned) on the runtime's blocking
// pool and waits at most `limit`: a hung query must not hold up the recording. On time-out the
// name is "unknown". Without a runtime the query runs on the caller's thread.
ForegroundSnapshot query_foreground(const std::shared_ptr<platform::ForegroundWindow>& fg, Clock& clock,
                                    Clock::Duration limit, Runtime* runtime);


// Language key ("ja", "en", …) → phrases as read (not trimmed, not lower-cased).
struct HallucinationFilter {
  std::map<std::string, std::vector<std::string>> phrases;
};

// Reads and parses the file at `resolved` (the resolver's error when resolution failed).
TextResult<HallucinationFilter> load_hallucination_filter_from(const TextResult<std::filesystem::path>& resolved);
// Resolves a bundled resource ("resources/…") to its absolute path.
using ResourceResolver = std::function<TextResult<std::filesystem::path>(std::string_view)>;
// Resolves the bundled phrase file through the application's resource directory.
TextResult<HallucinationFilter> load_hallucination_filter(const ResourceResolver& resolve);


// The final text and how to put it into the frontmost application.
struct OutputRequest {
  std::string text;
  Choice<PasteMethod> paste_method = PasteMethod::CtrlV;
  Choice<ClipboardHandling> clipboard_handling = ClipboardHandling::DontModify;
  std::optional<std::string> auto_submit_key;
  std::optional<std::string> target_process;
};

struct OutputDevices {
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Keyboard> keyboard;
  std::shared_ptr<platform::ForegroundWindow> foreground;
  std::shared_ptr<Clock> clock;
};

inline constexpr std::size_t kMaxOutputChars = 100000;
// How long the saved clipboard waits for the target to read the pasted text, and how long the
// target must stay quiet after its last read before the old content goes back.
inline constexpr Clock::Duration kPasteReadLimit{1000};
inline constexpr Clock::Duration kPasteReadQuiet{30};

// Pastes, types or copies the text as the request asks. Blocking. Fails only when the clipboard
// cannot be written where the output needs it; every other failure is logged.
AppResult<void> output_text(const OutputRequest& request, const OutputDevices& devices);

AppResult<void> write_pasteboard(platform::Clipboard* clipboard, const std::string& text);

// Brings the named process back to the front; true when it is in front (or there was nothing to do).
bool reactivate_process(const std::string& name, const OutputDevices& devices);


class Runtime;

inline constexpr const char* kPipelineLog = log_target::kCoordinator;

// The eight settings a format category may override, as in force for one run.
struct PipelineSettings {
  Choice<ProcessingMode> transcription_mode = ProcessingMode::Online;
  std::string online_model;
  std::string offline_model;
  bool translation_enabled = false;
  Choice<ProcessingMode> translation_mode = ProcessingMode::Online;
  std::string online_translation_model;
  std::string offline_translation_model;
  std::string output_language;

  bool offline() const { return transcription_mode == ProcessingMode::Offline; }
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

// The 16-bit PCM mono 16 kHz WAV file of the samples: a 44-byte header and one value per sample
// (clamped to -1..1, times 32767, truncated toward zero; not-a-number gives 0).
std::string encode_wav(std::span<const float> samples);

// Formatting instructions for the two transcription models that take them, from the global rules
// and the category's format prompt; none for other models, with formatting off or without lines.
std::optional<std::string> build_transcription_instructions(bool format_enabled, const std::string& model,
                                                            const std::vector<PromptRule>& rules,
                                                            const FormatCategory* category);

// The English name of a language code for the prompts; empty for "auto", "" and unknown codes
// (an unknown code is warned about).
std::string language_display_name(std::string_view code);

// A category's format prompt as rule lines: split at line feeds, trimmed, empty lines left out.
std::vector<std::string> format_prompt_lines(std::string_view format_prompt);

// The rules a formatting request carries, in order: the glossary line (when the dictionary has
// entries), the global rules as stored, the lines of the context's category. `matched` gets that
// category (or null).
std::vector<std::string> build_format_rules(const std::vector<UserDictionaryEntry>& entries,
                                            const DetectedContext& context,
                                            const std::vector<FormatCategory>& categories,
                                            const std::vector<PromptRule>& rules, const FormatCategory** matched);

// What the language steps reach: the stored keys, the local server, the dictionary, and where the
// cloud services and the local server answer.
struct LanguageDeps {
  std::shared_ptr<platform::SecretStore> secrets;
  std::shared_ptr<LocalLlmServer> local_server;
  db::Database* database = nullptr;
  std::shared_ptr<Clock> clock;  // the local server's retries wait on it; none: the real clock
  cloud::Config cloud;
  LocalLlmConfig local_llm;
};

// The text a formatting road answers and the category it applied, if any.
struct FormatOutcome {
  std::string text;
  std::optional<std::string> category_id;
};

// The online upload, the translation and the formatting steps, each on its offline or online
// road. Tests replace the public steps to script a run.
class PipelineSteps {
 public:
  PipelineSteps() = default;
  explicit PipelineSteps(LanguageDeps deps) : deps_(std::move(deps)) {}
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

 protected:
  // Translation roads: the local server, or the cloud service the model names.
  AppResult<std::string> translate_offline(const std::string& text, const std::string& source_name,
                                           const std::string& target_name, const std::string& model,
                                           const std::vector<std::string>& instructions);
  AppResult<std::string> translate_online(const std::string& text, const std::string& source_name,
                                          const std::string& target_name, const std::string& model,
                                          const std::vector<std::string>& instructions);
  // Formatting roads; both answer the input text when they cannot format.
  FormatOutcome format_offline(const std::string& text, const std::string& model,
                               const std::vector<UserDictionaryEntry>& entries, const DetectedContext& context,
                               const std::vector<FormatCategory>& categories, const std::vector<PromptRule>& rules);
  FormatOutcome format_online(const std::string& text, const std::string& model,
                              const std::vector<UserDictionaryEntry>& entries, const DetectedContext& context,
                              const std::vector<FormatCategory>& categories, const std::vector<PromptRule>& rules);

  LanguageDeps deps_;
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
