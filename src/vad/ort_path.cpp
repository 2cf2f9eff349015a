#include "vad/ort_path.h"

#include <cstdlib>
#include <system_error>

#include "core/install_paths.h"

namespace orevani {

std::optional<std::filesystem::path> bundled_ort_candidate(const std::filesystem::path& executable) {
  const auto root = install::root_of(executable);
  if (!root) return std::nullopt;
  return install::lib_dir(*root) / "libonnxruntime.so";
}

void prepare_ort_dylib_path() {
  if (std::getenv("ORT_DYLIB_PATH") != nullptr) return;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const auto candidate = bundled_ort_candidate(exe);
  if (!candidate) return;
  // Follows symbolic links: a dangling link counts as missing.
  if (std::filesystem::exists(*candidate, ec)) setenv("ORT_DYLIB_PATH", candidate->c_str(), 0);
}

}  // namespace orevani
