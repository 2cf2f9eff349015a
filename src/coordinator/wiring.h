#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_context.h"
#include "audio/capture.h"
#include "coordinator/coordinator.h"
#include "services/sound_service.h"

namespace orevani {

// The coordinator's dependencies from the application's shared objects, for the setup:
//   auto deps = make_coordinator_deps(ctx, capture_handle, pipeline, sound_service, tray_update, models_dir);
//   auto handle = start_coordinator(std::move(deps));   // an error ends the start
//   ctx.coordinator = std::make_shared<CoordinatorHandle>(std::move(*handle));
// ctx.foreground, ctx.clipboard, ctx.keyboard and ctx.notifier must be set before.
CoordinatorDeps make_coordinator_deps(AppContext& ctx, audio::AudioCaptureHandle capture,
                                      std::shared_ptr<coordinator::PipelineRunner> pipeline,
                                      std::shared_ptr<SoundService> sounds, std::function<void()> update_tray_icon,
                                      std::filesystem::path models_dir);

}  // namespace orevani
