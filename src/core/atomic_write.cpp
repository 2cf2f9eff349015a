#include "core/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace orevani {

namespace {

std::string os_text(int err) { return std::system_category().message(err); }

// Closes the descriptor and removes the half-written file unless released.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Resolves a chain of symbolic links at `target` (the target itself need not exist).
TextResult<std::filesystem::path> resolve_target(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(p, ec)) return p;
    auto next = std::filesystem::read_symlink(p, ec);
    if (ec) return std::unexpected(ec.message());
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return std::unexpected(os_text(ELOOP));
}

TextResult<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_text(errno));
    }
    if (n == 0) return std::unexpected(os_text(EIO));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

TextResult<void> write_file_atomically(const std::filesystem::path& requested, std::string_view content) {
  auto resolved = resolve_target(requested);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path target = std::move(*resolved);
  if (target.filename().empty()) return std::unexpected(os_text(EISDIR));

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return std::unexpected(os_text(errno));
  if (exists && S_ISDIR(old.st_mode)) return std::unexpected(os_text(EISDIR));

  static std::atomic<unsigned> counter{0};
  TempFile tmp;
  for (int attempt = 0; tmp.fd < 0; ++attempt) {
    auto name = "." + target.filename().string() + ".orevani-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1)) + ".tmp";
    auto path = target.parent_path() / name;
    tmp.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (tmp.fd >= 0) tmp.path = std::move(path);
    else if (errno != EEXIST || attempt > 100) return std::unexpected(os_text(errno));
  }

  if (exists) {
    // The owner too where we may (root saving a user's file); the set-id bits are never carried over.
    if (::fchown(tmp.fd, old.st_uid, old.st_gid) != 0) {
      // Not ours to give away: the new file stays ours.
    }
    if (::fchmod(tmp.fd, old.st_mode & 0777) != 0) return std::unexpected(os_text(errno));
  }
  if (auto w = write_all(tmp.fd, content); !w) return w;
  if (::fsync(tmp.fd) != 0) return std::unexpected(os_text(errno));
  const int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return std::unexpected(os_text(errno));
  if (::rename(tmp.path.c_str(), target.c_str()) != 0) return std::unexpected(os_text(errno));
  tmp.path.clear();

  // The rename itself survives a crash once the directory is synced; a failure here loses nothing.
  const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace orevani
