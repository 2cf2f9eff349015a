#include "support/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "support/disk_sync.h"

namespace orevani::archive {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReadDeleter>;
using Writer = std::unique_ptr<struct archive, WriteDeleter>;

std::string archive_text(struct archive* a, std::string_view fallback) {
  const char* s = archive_error_string(a);
  return s && *s ? std::string(s) : std::string(fallback);
}

// The writer's texts leave out why a system call failed ("Write failed"); add it.
std::string writer_text(struct archive* a, std::string_view fallback) {
  std::string text = archive_text(a, fallback);
  if (const int e = archive_errno(a); e > 0) text += ": " + std::generic_category().message(e);
  return text;
}

// libarchive reports a failed write(2), a short write and an entry it could only partly restore
// as a warning; the only warnings that leave the files whole are about metadata we never use.
// Timestamps a file system refuses to take:
bool harmless_writer_warning(struct archive* a) {
  const char* s = archive_error_string(a);
  return s && std::string_view(s).starts_with("Can't restore time");
}

// ACLs and owner names, which are never applied:
bool harmless_reader_warning(struct archive* a) {
  const char* s = archive_error_string(a);
  if (!s) return false;
  const std::string_view text(s);
  return text.find("ACL") != std::string_view::npos || text.starts_with("Uname can't be converted") ||
         text.starts_with("Gname can't be converted");
}

std::unexpected<Error> fail(Stage stage, std::string detail, Refusal refusal = Refusal::None) {
  return std::unexpected(Error{stage, std::move(detail), refusal});
}

// The entry's name as components below the root, or an empty list for the root itself.
// Absolute names and ".." components are refused.
std::expected<std::vector<std::string>, std::string> relative_components(std::string_view name) {
  if (name.empty()) return std::unexpected(std::string("an entry without a name"));
  if (name.front() == '/') return std::unexpected(fmt::format("absolute path refused: {}", name));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::unexpected(fmt::format("path with \"..\" refused: {}", name));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// A link's target, read from the directory that holds the link, must stay inside the tree.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = static_cast<long>(link_parts.size()) - 1;  // the link's directory
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

std::string describe_type(mode_t type) {
  switch (type) {
    case AE_IFCHR: return "character device";
    case AE_IFBLK: return "block device";
    case AE_IFIFO: return "FIFO";
    case AE_IFSOCK: return "socket";
    default: return "special file";
  }
}

// Tar (plain or compressed) and ZIP only; no filter that runs an outside program.
std::expected<Reader, Error> new_reader() {
  Reader in(archive_read_new());
  if (!in) return fail(Stage::Open, "out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_filter_bzip2(in.get());
  archive_read_support_filter_xz(in.get());
  archive_read_support_filter_zstd(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_zip(in.get());
  return in;
}

std::expected<Reader, Error> open_reader(const fs::path& archive_path) {
  auto in = new_reader();
  if (!in) return in;
  if (archive_read_open_filename(in->get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail(Stage::Open, archive_text(in->get(), "cannot open the archive"));
  return in;
}

std::expected<Stats, Error> extract_from(struct archive* in, const fs::path& dest, const Limits& limits) {
  // libarchive refuses to write through any symbolic link on the way, so the root itself must
  // be spelled without one.
  std::error_code ec;
  const fs::path root = fs::canonical(dest, ec);
  if (ec) return fail(Stage::Unpack, ec.message());

  Writer out(archive_write_disk_new());
  if (!out) return fail(Stage::Unpack, "out of memory");
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_HFS_COMPRESSION);

  Stats stats;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && !(r == ARCHIVE_WARN && harmless_reader_warning(in)))
      return fail(Stage::Unpack, archive_text(in, "unreadable entry header"));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    auto parts = relative_components(name);
    if (!parts) return fail(Stage::Unpack, parts.error(), Refusal::PathOutside);
    if (archive_entry_hardlink(entry) != nullptr)
      return fail(Stage::Unpack, fmt::format("hard link refused: {}", name), Refusal::HardLink);
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return fail(Stage::Unpack, fmt::format("{} refused: {}", describe_type(type), name), Refusal::Special);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*parts, target))
        return fail(Stage::Unpack, fmt::format("link pointing outside refused: {} -> {}", name, target ? target : ""),
                    Refusal::LinkOutside);
    }
    if (parts->empty()) continue;  // "./": the root exists already
    if (++stats.entries > limits.max_entries)
      return fail(Stage::Unpack, fmt::format("more than {} entries", limits.max_entries));

    fs::path target = root;
    for (const auto& p : *parts) target /= p;
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | (type == AE_IFDIR ? 0700 : 0600));
    archive_entry_set_uid(entry, 0);
    archive_entry_set_gid(entry, 0);

    if (const int w = archive_write_header(out.get(), entry);
        w != ARCHIVE_OK && !(w == ARCHIVE_WARN && harmless_writer_warning(out.get())))
      return fail(Stage::Unpack, writer_text(out.get(), "cannot create the entry"));
    if (type == AE_IFREG) {
      std::uint64_t entry_end = 0;
      for (;;) {
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int d = archive_read_data_block(in, &buf, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        // A warning here is a damaged entry (a ZIP member failing its CRC, say).
        if (d != ARCHIVE_OK) return fail(Stage::Unpack, archive_text(in, "cannot read the entry's data"));
        // Sparse holes count too: the limit is on what the files claim on disk.
        const std::uint64_t end = static_cast<std::uint64_t>(offset < 0 ? 0 : offset) + size;
        if (end > entry_end) {
          stats.bytes += end - entry_end;
          entry_end = end;
        }
        if (stats.bytes > limits.max_unpacked_bytes)
          return fail(Stage::Unpack, fmt::format("unpacked size exceeds {} bytes", limits.max_unpacked_bytes));
        // A full disk shows here as a warning; the file would be finished padded with zeros.
        if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
          return fail(Stage::Unpack, writer_text(out.get(), "cannot write the entry's data"));
      }
    }
    if (const int w = archive_write_finish_entry(out.get());
        w != ARCHIVE_OK && !(w == ARCHIVE_WARN && harmless_writer_warning(out.get())))
      return fail(Stage::Unpack, writer_text(out.get(), "cannot finish the entry"));
  }
  if (const int w = archive_write_close(out.get());
      w != ARCHIVE_OK && !(w == ARCHIVE_WARN && harmless_writer_warning(out.get())))
    return fail(Stage::Unpack, writer_text(out.get(), "cannot close"));
  return stats;
}

}  // namespace

std::expected<Stats, Error> extract(const fs::path& archive_path, const fs::path& dest, const Limits& limits) {
  auto in = open_reader(archive_path);
  if (!in) return std::unexpected(in.error());
  return extract_from(in->get(), dest, limits);
}

std::expected<Stats, Error> extract_memory(std::string_view bytes, const fs::path& dest, const Limits& limits) {
  auto in = new_reader();
  if (!in) return std::unexpected(in.error());
  if (archive_read_open_memory(in->get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(Stage::Open, archive_text(in->get(), "cannot open the archive"));
  return extract_from(in->get(), dest, limits);
}

namespace {

// Two renames, where the file system cannot exchange two names: the old tree waits at `aside`
// until the new one has the final name. Stopped between the two, the old tree is left there, and
// the next replace puts it back first.
std::expected<void, std::string> move_aside_and_in(const fs::path& new_path, const fs::path& final_path,
                                                   const fs::path& aside) {
  std::error_code ec;
  fs::rename(final_path, aside, ec);
  if (ec) return std::unexpected(ec.message());
  fs::rename(new_path, final_path, ec);
  if (!ec) {
    fs::remove_all(aside, ec);  // the new tree is in place; a failure only leaves clutter
    return {};
  }
  std::string message = ec.message();
  std::error_code back;
  fs::rename(aside, final_path, back);
  if (back) message += fmt::format("; the installed tree is left at {}: {}", aside.string(), back.message());
  return std::unexpected(std::move(message));
}

bool is_there(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::expected<void, std::string> replace_path(const fs::path& new_path, const fs::path& final_path) {
  std::error_code ec;
  fs::path aside = final_path;
  aside += ".previous";
  // Left by a replace stopped between its two renames: alone, it is the installed tree.
  if (is_there(aside)) {
    if (!is_there(final_path)) {
      fs::rename(aside, final_path, ec);
      if (ec) return std::unexpected(fmt::format("cannot put {} back: {}", aside.string(), ec.message()));
    } else {
      fs::remove_all(aside, ec);  // beside an installed tree, the remains of an older one
    }
  }
  if (!is_there(final_path)) {
    fs::rename(new_path, final_path, ec);
    if (ec) return std::unexpected(ec.message());
  } else if (::renameat2(AT_FDCWD, new_path.c_str(), AT_FDCWD, final_path.c_str(), RENAME_EXCHANGE) == 0) {
    // One step: the final name holds the whole old tree or the whole new one at every instant.
    fs::remove_all(new_path, ec);  // now the old tree; a failure only leaves clutter
  } else if (const int e = errno; e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) {
    return std::unexpected(std::generic_category().message(e));
  } else if (auto moved = move_aside_and_in(new_path, final_path, aside); !moved) {
    return moved;
  }
  // Makes the rename last. The contents are the caller's to flush; a failure here can only lose
  // the rename in a crash, so it is no error.
  (void)disk::sync(final_path.parent_path());
  return {};
}

std::expected<Stats, Error> install(const fs::path& archive_path, const fs::path& work_dir, const fs::path& final_dir,
                                    const InstallOptions& options) {
  // Refuse anything we cannot read before touching the disk.
  auto in = open_reader(archive_path);
  if (!in) return std::unexpected(in.error());

  std::error_code ec;
  if (fs::exists(work_dir, ec)) fs::remove_all(work_dir, ec);
  fs::create_directories(work_dir, ec);
  if (ec) return fail(Stage::WorkDir, ec.message());
  if (!fs::is_directory(work_dir, ec)) return fail(Stage::WorkDir, std::make_error_code(std::errc::file_exists).message());

  auto stats = extract_from(in->get(), work_dir, options.limits);
  if (!stats) return std::unexpected(stats.error());

  std::vector<fs::directory_entry> top;
  fs::directory_iterator it(work_dir, ec);
  if (ec) return fail(Stage::ReadWorkDir, ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    top.push_back(*it);
  }

  std::error_code type_ec;
  const bool single_dir = options.flatten_single_top_dir && top.size() == 1 &&
                          top.front().symlink_status(type_ec).type() == fs::file_type::directory && !type_ec;
  const fs::path result = single_dir ? top.front().path() : work_dir;
  if (options.accept)
    if (auto refused = options.accept(result)) return fail(Stage::Check, std::move(*refused));
  // Every file and folder on the disk before the tree takes the final name, so a crash never
  // leaves empty or cut files there.
  if (auto synced = disk::sync_tree(work_dir); !synced) return fail(Stage::Unpack, synced.error());
  if (auto moved = replace_path(result, final_dir); !moved) return fail(Stage::Move, moved.error());
  if (single_dir) fs::remove_all(work_dir, ec);
  return *stats;
}

}  // namespace orevani::archive
