#include "services/sound_service.h"

#include "core/log_targets.h"
#include "core/logging.h"
#include "db/database.h"
#include "services/settings_service.h"

namespace orevani {

namespace {
constexpr const char* kTarget = log_target::kSoundService;
}

std::string_view sound_resource(SoundKind kind) {
  switch (kind) {
    case SoundKind::Start: return "resources/sounds/start.mp3";
    case SoundKind::Stop: return "resources/sounds/stop.mp3";
    case SoundKind::Complete: return "resources/sounds/complete.mp3";
  }
  return {};
}

SoundService::SoundService(db::Database* database, ResourceResolver resolve, std::shared_ptr<audio::SoundPlayer> player,
                           std::shared_ptr<Runtime> runtime)
    : database_(database), resolve_(std::move(resolve)), player_(std::move(player)), runtime_(std::move(runtime)) {}

void SoundService::play_sound(SoundKind kind) {
  if (database_) {
    TextResult<Settings> settings = std::unexpected(std::string());
    {
      auto guard = database_->read();
      settings = settings::load_settings(guard.conn());
    }
    // An unreadable settings record plays the sound.
    if (settings && !settings->sound_effect) {
      log::debug(kTarget, "効果音はOFFです。スキップします");
      return;
    }
  }
  play_unchecked(kind);
}

void SoundService::play_unchecked(SoundKind kind) {
  if (auto path = resolve_sound_path(kind)) spawn_sound_task(std::move(*path));
}

std::optional<std::filesystem::path> SoundService::resolve_sound_path(SoundKind kind) {
  auto path = resolve_(sound_resource(kind));
  if (!path) {
    log::error(kTarget, "効果音ファイルのパス解決に失敗: {}", path.error());
    return std::nullopt;
  }
  return *path;
}

void SoundService::spawn_sound_task(std::filesystem::path path) {
  auto play = [player = player_, path = std::move(path)] {
    if (auto r = player->play_file(path); !r) log::error(kTarget, "効果音の再生に失敗 '{}': {}", path.string(), r.error());
  };
  if (runtime_) runtime_->spawn_blocking(std::move(play));
  else play();
}

}  // namespace orevani
