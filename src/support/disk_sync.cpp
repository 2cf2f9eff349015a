/*
 * Turns fsync into calls that return error text instead of throwing on I/O errors. The tree walk
 * flushes regular files as it meets them, queues directories, then flushes those through the same
 * single-path call.
 */
#include "support/disk_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace orevani::disk {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> failed(std::string_view what, const fs::path& path, int error) {
  return std::unexpected(fmt::format("cannot {} {}: {}", what, path.string(), std::generic_category().message(error)));
}

}  // namespace

std::expected<void, std::string> sync(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed("open", path, errno);
  const int r = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (r != 0) return failed("flush", path, error);
  return {};
}

std::expected<void, std::string> sync_tree(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> dirs;  // each synced before the directory holding it
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return std::unexpected(fmt::format("cannot list {}: {}", root.string(), ec.message()));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Links, FIFOs and sockets match neither branch; opening a FIFO read-only could block.
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::regular) {
      if (auto r = sync(it->path()); !r) return r;
    } else if (type == fs::file_type::directory) {
      dirs.push_back(it->path());
    }
  }
  // A failed increment makes the iterator the end one, so the loop can finish with `ec` set.
  if (ec) return std::unexpected(fmt::format("cannot list {}: {}", root.string(), ec.message()));
  // The walk lists parents first: a, a/b is flushed as a/b, a.
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d)
    if (auto r = sync(*d); !r) return r;
  return sync(root);
}

}  // namespace orevani::disk
