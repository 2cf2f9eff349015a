#pragma once

#include <filesystem>
#include <string_view>

#include "core/app_error.h"

namespace orevani {

// Replaces `target` with `content` so that a failure at any step leaves the old file as it was:
// the bytes go to a new file in the same directory, are synced, and that file is renamed over the
// target. An existing target keeps its permission bits (not the set-id ones) and, where allowed, its owner; a new one gets 0666 less the umask. A
// symbolic link is followed, so the file it points to is replaced and the link stays. The error
// is the system's text ("Permission denied", "Is a directory", …).
TextResult<void> write_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace orevani
