#include "coordinator/pipeline_adapter.h"

#include <exception>

#include "core/logging.h"
#include "core/runtime.h"
#include "db/format_category_repository.h"
#include "speech/speech.h"
#include "services/settings_service.h"

namespace orevani {

namespace {

// The offline model a run with this context would transcribe with, loaded now. Nothing happens
// for an online run or a model that is unknown or not on disk: the run reports those itself.
void preload_run_model(db::Database& database, OfflineTranscriptionEngine& engine,
                       const std::filesystem::path& models_dir, const std::optional<DetectedContext>& context) {
  Settings settings;
  std::vector<FormatCategory> categories;
  {
    auto guard = database.lock();
    auto loaded = settings::load_settings(guard.conn());
    settings = loaded ? std::move(*loaded) : default_settings();
    if (auto cats = db::load_format_categories(guard.conn())) categories = std::move(*cats);
  }
  const PipelineSettings ps = resolve_pipeline_settings(settings, find_run_category(categories, context));
  if (!ps.offline()) return;
  const ModelDefinition* def = find_model_definition(ps.offline_model);
  if (!def || !is_model_downloaded(models_dir, ps.offline_model)) return;
  auto loaded = engine.preload(ps.offline_model, model_local_path(models_dir, *def).string(), def->engine_type);
  // The run loads again and reports the failure; here it is only noted.
  if (!loaded) log::warn(kPipelineLog, "録音開始時のモデルロードに失敗: {}", loaded.error().message());
}

}  // namespace

void Pipeline::recording_started(const std::optional<DetectedContext>& context) {
  // Without a pool the run loads on its own thread as before; the coordinator never waits here.
  if (!deps_.engine || !deps_.runtime || !deps_.database) return;
  deps_.runtime->spawn_blocking(
      [database = deps_.database, engine = deps_.engine, models_dir = deps_.models_dir, context] {
        try {
          preload_run_model(*database, *engine, models_dir, context);
        } catch (const std::exception& e) {
          log::warn(kPipelineLog, "録音開始時のモデルロードに失敗: {}", e.what());
        }
      });
}

}  // namespace orevani
