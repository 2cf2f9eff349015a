#include "coordinator/wiring.h"

#include "coordinator/capture_adapter.h"
#include "coordinator/sound_adapter.h"
#include "services/api_keys.h"
#include "services/model_catalog.h"

namespace orevani {

CoordinatorDeps make_coordinator_deps(AppContext& ctx, audio::AudioCaptureHandle capture,
                                      std::shared_ptr<coordinator::PipelineRunner> pipeline,
                                      std::shared_ptr<SoundService> sounds, std::function<void()> update_tray_icon,
                                      std::filesystem::path models_dir) {
  CoordinatorDeps deps;
  deps.clock = ctx.clock;
  deps.events = ctx.events;
  deps.database = ctx.database.get();
  deps.runtime = ctx.runtime;
  deps.capture = std::make_shared<coordinator::AudioCaptureControl>(std::move(capture));
  deps.pipeline = std::move(pipeline);
  if (sounds) deps.sounds = std::make_shared<coordinator::ServiceSoundCues>(std::move(sounds));
  deps.update_tray_icon = std::move(update_tray_icon);
  deps.read_openai_api_key = [secrets = ctx.secrets]() -> TextResult<std::optional<std::string>> {
    auto key = read_openai_api_key(secrets.get());
    if (!key) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*key));
  };
  deps.is_model_downloaded = [dir = std::move(models_dir)](const std::string& id) { return is_model_downloaded(dir, id); };
  deps.foreground = ctx.foreground;
  deps.notifier = ctx.notifier;
  deps.clipboard = ctx.clipboard;
  deps.keyboard = ctx.keyboard;
  return deps;
}

}  // namespace orevani
