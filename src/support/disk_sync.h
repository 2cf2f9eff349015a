#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orevani::disk {

// Flushes one file or directory to the disk (fsync). For a directory this makes the names in it
// (a rename into it, say) survive a crash. The error names the path and the system's reason.
std::expected<void, std::string> sync(const std::filesystem::path& path);

// Flushes every regular file and directory in the tree below `root`, and `root` itself, contents
// before the directories holding them. Symbolic links are not followed. Stops at the first failure.
std::expected<void, std::string> sync_tree(const std::filesystem::path& root);

}  // namespace orevani::disk
