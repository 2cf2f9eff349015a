#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orevani::test {

// One entry of a generated archive.
struct ArchiveEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice };
  std::string name{};
  Kind kind = Kind::File;
  std::string data{};    // a file's content
  std::string link{};    // a link's target
  unsigned mode = 0644;  // permission bits, setuid and friends included
};

// Writes a gzip-compressed tar (or a ZIP with `zip`) holding the entries as given, names unchecked.
void write_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries, bool zip = false);

// The archive's bytes (a tar.gz).
std::string archive_bytes(const std::vector<ArchiveEntry>& entries);

}  // namespace orevani::test
