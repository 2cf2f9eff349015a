#include "platform/paths.h"

#include <cstdlib>

namespace orevani::platform {

TextResult<std::filesystem::path> Paths::data_dir() const {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("HOME is not set"));
  return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
}

TextResult<std::filesystem::path> Paths::log_dir() const {
  auto d = data_dir();
  if (!d) return d;
  return *d / "logs";
}

}  // namespace orevani::platform
