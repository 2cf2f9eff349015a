#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/sound_player.h"
#include "core/app_error.h"
#include "core/runtime.h"

namespace orevani {

namespace db {
class Database;
}

enum class SoundKind { Start, Stop, Complete };

// The kind's file among the application's resources.
std::string_view sound_resource(SoundKind kind);

// Turns a resource path ("resources/sounds/start.mp3") into an absolute one.
using ResourceResolver = std::function<TextResult<std::filesystem::path>(std::string_view relative)>;

// The three dictation sounds. Each call reads `sound_effect`, then plays on the runtime's blocking
// pool and returns at once (without a runtime it plays on the caller's thread); failures cost a
// log record only.
class SoundService {
 public:
  SoundService(db::Database* database, ResourceResolver resolve, std::shared_ptr<audio::SoundPlayer> player,
               std::shared_ptr<Runtime> runtime = nullptr);

  // For threads outside the runtime (waits on the reading connection for the settings read only).
  void play_sound(SoundKind kind);
  // For tasks on the runtime; the connection is the same one.
  void play_sound_async(SoundKind kind) { play_sound(kind); }

  // For callers that have read `sound_effect` themselves: resolve and play.
  void play_unchecked(SoundKind kind);

  std::optional<std::filesystem::path> resolve_sound_path(SoundKind kind);
  void spawn_sound_task(std::filesystem::path path);

 private:
  db::Database* database_;
  ResourceResolver resolve_;
  std::shared_ptr<audio::SoundPlayer> player_;
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace orevani
