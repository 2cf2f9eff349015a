#pragma once

#include <filesystem>

#include "platform/autostart.h"

namespace orevani::platform {

// Start at login through an XDG autostart entry that runs this executable with "--autostarted".
class XdgAutostart final : public Autostart {
 public:
  // `config_dir` empty: $XDG_CONFIG_HOME or ~/.config. `executable` empty: /proc/self/exe.
  explicit XdgAutostart(std::filesystem::path config_dir = {}, std::filesystem::path executable = {});
  TextResult<void> enable() override;
  TextResult<void> disable() override;
  TextResult<bool> is_enabled() override;
  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path config_dir_;
  std::filesystem::path executable_;
};

// Quotes one argument of a desktop entry's Exec line.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace orevani::platform
