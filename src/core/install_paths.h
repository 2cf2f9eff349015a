#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app_error.h"

// Where the application's own files are, found from its executable: an install root R holds
// bin/orevani, lib/orevani/ (the bundled ONNX Runtime and sherpa-onnx libraries) and
// share/orevani/ (resources, licence texts). The build tree has the same layout.
namespace orevani::install {

// R for an executable at R/bin/NAME; none when the path has too few components.
std::optional<std::filesystem::path> root_of(const std::filesystem::path& executable);

// R of the running process, from /proc/self/exe.
TextResult<std::filesystem::path> root();

std::filesystem::path lib_dir(const std::filesystem::path& root);
std::filesystem::path share_dir(const std::filesystem::path& root);

// A bundled resource named as in the source tree ("resources/models/silero_vad_v4.onnx") inside
// an install root (R/share/orevani/models/silero_vad_v4.onnx).
std::filesystem::path resource(const std::filesystem::path& root, std::string_view relative);

// A user install from the portable archive carries this marker; a package-manager install does not.
bool is_portable(const std::filesystem::path& root);

}  // namespace orevani::install
