#pragma once

#include <filesystem>
#include <optional>

namespace orevani {

// Where the ONNX Runtime copy installed with the application sits, given the executable's path:
// lib/orevani/libonnxruntime.so under the install root. None when the path is too short.
std::optional<std::filesystem::path> bundled_ort_candidate(const std::filesystem::path& executable);

// Sets ORT_DYLIB_PATH to the bundled copy when the variable is absent and the copy exists.
// Runs before any thread starts and logs nothing.
void prepare_ort_dylib_path();

}  // namespace orevani
