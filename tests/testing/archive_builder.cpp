#include "testing/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdexcept>

#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace orevani::test {

void write_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries, ArchiveKind kind) {
  struct archive* a = archive_write_new();
  switch (kind) {
    case ArchiveKind::TarGz:
      archive_write_add_filter_gzip(a);
      archive_write_set_format_pax_restricted(a);
      break;
    case ArchiveKind::TarBz2:
      archive_write_add_filter_bzip2(a);
      archive_write_set_format_pax_restricted(a);
      break;
    case ArchiveKind::Zip: archive_write_set_format_zip(a); break;
    case ArchiveKind::ZipStored:
      archive_write_set_format_zip(a);
      archive_write_set_format_option(a, "zip", "compression", "store");
      break;
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Kind::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case ArchiveEntry::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
      case ArchiveEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (e.kind == ArchiveEntry::Kind::File && !e.data.empty())
      archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

void write_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries, bool zip) {
  write_archive(path, entries, zip ? ArchiveKind::Zip : ArchiveKind::TarGz);
}

std::string archive_bytes(const std::vector<ArchiveEntry>& entries, ArchiveKind kind) {
  TempDir dir;
  write_archive(dir / "archive", entries, kind);
  return read_file(dir / "archive");
}

}  // namespace orevani::test
