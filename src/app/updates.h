#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/text.h"
#include "platform/exec.h"
#include "commands/feature_config.h"
#include "updates/updates.h"

namespace orevani {

// The self-updater's settings for the install at `root`: none unless it is a portable install (a
// system package is updated by the package manager). `plugin` is the built-in configuration's
// updater entry (`endpoints`, `pubkey`); `overrides` (a test's server) replace them.
std::shared_ptr<const update::UpdaterConfig> updater_config_for(const Json& plugin, const std::filesystem::path& root,
                                                               std::string current_version,
                                                               const UpdateOverrides& overrides = {});

// The restart into an installed update: `request` remembers the executable and ends the event
// loop; after the exit handling the process runs `exec` with what `requested` answers.
class Restart {
 public:
  Restart(std::shared_ptr<platform::Exec> exec, std::vector<std::string> args, std::function<void()> end_event_loop);

  void request(const std::filesystem::path& executable);
  std::optional<std::filesystem::path> requested() const;
  // The executable in place of this process, with this process's arguments. Answers only on failure.
  std::string exec(const std::filesystem::path& executable);

 private:
  std::shared_ptr<platform::Exec> exec_;
  std::vector<std::string> args_;
  std::function<void()> end_event_loop_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> requested_;
};

}  // namespace orevani
