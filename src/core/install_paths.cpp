#include "core/install_paths.h"

#include <fmt/format.h>

#include <system_error>

namespace orevani::install {

namespace {
constexpr std::string_view kResourcePrefix = "resources/";
}

std::optional<std::filesystem::path> root_of(const std::filesystem::path& executable) {
  const auto bin = executable.parent_path();
  if (bin.empty() || !bin.has_parent_path() || bin == bin.root_path()) return std::nullopt;
  return bin.parent_path();
}

TextResult<std::filesystem::path> root() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("executable path unavailable: {}", ec.message()));
  auto r = root_of(exe);
  if (!r) return std::unexpected(fmt::format("no install root above the executable {}", exe.string()));
  return *r;
}

std::filesystem::path lib_dir(const std::filesystem::path& root) { return root / "lib" / "orevani"; }

std::filesystem::path share_dir(const std::filesystem::path& root) { return root / "share" / "orevani"; }

std::filesystem::path resource(const std::filesystem::path& root, std::string_view relative) {
  if (relative.starts_with(kResourcePrefix)) relative.remove_prefix(kResourcePrefix.size());
  return share_dir(root) / relative;
}

bool is_portable(const std::filesystem::path& root) {
  std::error_code ec;
  return std::filesystem::is_regular_file(share_dir(root) / "portable", ec);
}

}  // namespace orevani::install
