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

enum class ArchiveKind {
  TarGz,
  TarBz2,
  Zip,        // members deflated
  ZipStored,  // members stored as they are, so their bytes can be found in the archive
};

// Writes an archive of that kind holding the entries as given, names unchecked.
void write_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries, ArchiveKind kind);

// A gzip-compressed tar (or a ZIP with `zip`).
void write_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries, bool zip = false);

// The archive's bytes.
std::string archive_bytes(const std::vector<ArchiveEntry>& entries, ArchiveKind kind = ArchiveKind::TarGz);

}  // namespace orevani::test
