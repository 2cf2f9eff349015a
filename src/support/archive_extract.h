#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orevani::archive {

// Which stage of an install failed; callers word their own messages by it.
enum class Stage {
  Open,         // the archive file cannot be opened or is not an archive we read
  WorkDir,      // the work directory cannot be cleared or created
  Unpack,       // a corrupt or truncated stream, a refused entry, a write error, a limit passed
  ReadWorkDir,  // the unpacked tree cannot be listed
  Move,         // the result cannot be moved into place
  Check,        // InstallOptions::accept turned the unpacked tree down
};

// Why an entry was refused (None for other failures), so callers can word it their own way.
enum class Refusal {
  None,
  PathOutside,  // an absolute name or a ".." component
  LinkOutside,  // a symbolic link whose target leaves the tree
  HardLink,
  Special,      // a device file, FIFO or socket
};

struct Error {
  Stage stage;
  std::string detail;  // libarchive's or the file system's text, or why an entry was refused
  Refusal refusal = Refusal::None;
};

struct Limits {
  // Bytes written for all entries together (a decompression bomb stops here).
  std::uint64_t max_unpacked_bytes = 16ull << 30;
  std::uint64_t max_entries = 200'000;
};

struct Stats {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// Unpacks a tar (plain, gzip, bzip2, xz or zstd) or ZIP archive beneath `dest`, an existing
// directory, streaming from the file. Nothing is written outside `dest`: entries with absolute
// names or ".." components, hard links, device files, FIFOs and sockets are refused, symbolic
// links must stay inside the tree (relative targets only) and no entry is written through a link
// made by an earlier one. Modes keep their rwx bits only (setuid, setgid and sticky are dropped;
// the owner can always read and write); ownership is never restored. The first refused entry or
// error ends the unpack (stage Open or Unpack); what was written so far stays. A failed or short
// write and any warning that can leave a file incomplete are errors; only warnings about
// timestamps, ACLs and owner names are not.
std::expected<Stats, Error> extract(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                    const Limits& limits = {});

// The same, reading an archive held in memory.
std::expected<Stats, Error> extract_memory(std::string_view bytes, const std::filesystem::path& dest,
                                           const Limits& limits = {});

struct InstallOptions {
  // When the unpacked tree is exactly one directory (a link is not one), that directory is the result.
  bool flatten_single_top_dir = true;
  Limits limits{};
  // Looks at the unpacked tree before it is moved into place; a text turns it down (stage Check)
  // and leaves `final_dir` as it was.
  std::function<std::optional<std::string>(const std::filesystem::path& tree)> accept;
};

// Unpacks `archive` into `work_dir` (anything already there is removed first), then puts the
// result at `final_dir`, every unpacked file and folder flushed to the disk before it gets that
// name (a failed flush is stage Unpack). An existing `final_dir` is kept until the new tree is in
// place (`replace_path`). `work_dir` and `final_dir` must be on the same file system. On failure
// the work directory keeps what was written.
std::expected<Stats, Error> install(const std::filesystem::path& archive, const std::filesystem::path& work_dir,
                                    const std::filesystem::path& final_dir, const InstallOptions& options = {});

// Replaces `final_path` (file or directory) with `new_path`, already flushed by the caller: the two
// names are exchanged in one step, so `final_path` holds a whole tree at every instant, and the
// old one is deleted after; nothing there yet, the new one is renamed in. Then the directory
// holding them is flushed so that the rename lasts. Where the file system cannot exchange names
// the old one is moved aside to "<final_path>.previous" until the new one is in (moved back when
// that fails); one left there alone by a crash is put back before anything else. Both on the same
// file system.
std::expected<void, std::string> replace_path(const std::filesystem::path& new_path,
                                              const std::filesystem::path& final_path);

}  // namespace orevani::archive
