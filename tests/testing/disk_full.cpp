#include "testing/disk_full.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

std::atomic<bool> g_armed{false};
std::mutex g_mutex;
std::string g_prefix;  // the directory with a final '/'
std::uint64_t g_room = 0;
std::uint64_t g_used = 0;
std::uint64_t g_refused = 0;

// The definition this one hides (a sanitizer's interceptor or the C library's).
WriteFn next_write() {
  static const WriteFn fn = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  return fn;
}

// The path `fd` was opened with.
std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool below_prefix(int fd) { return fd_path(fd).starts_with(g_prefix); }

using SyncFn = int (*)(int);

std::atomic<bool> g_sync_armed{false};
std::mutex g_sync_mutex;
std::string g_sync_prefix;  // the directory with a final '/'
std::uint64_t g_sync_refused = 0;

SyncFn next_sync(const char* name) { return reinterpret_cast<SyncFn>(dlsym(RTLD_NEXT, name)); }

// fsync and fdatasync of the armed tree fail; everything else goes on to the real call.
int sync_or_fail(SyncFn next, int fd) {
  if (g_sync_armed.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_sync_mutex);
    const std::string path = fd_path(fd) + "/";
    if (g_sync_armed.load(std::memory_order_relaxed) && path.starts_with(g_sync_prefix)) {
      ++g_sync_refused;
      errno = EIO;
      return -1;
    }
  }
  return next(fd);
}

}  // namespace

// Every fsync(2) and fdatasync(2) of the test program comes here, SQLite's included; one atomic
// load while nothing is armed.
extern "C" int fsync(int fd) {
  static const SyncFn next = next_sync("fsync");
  return sync_or_fail(next, fd);
}

extern "C" int fdatasync(int fd) {
  static const SyncFn next = next_sync("fdatasync");
  return sync_or_fail(next, fd);
}

// Every write(2) of the test program comes here, libarchive's included; it costs one atomic load
// while nothing is armed.
extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  const WriteFn next = next_write();
  if (!g_armed.load(std::memory_order_acquire)) return next(fd, buf, count);
  std::unique_lock lock(g_mutex);
  if (!g_armed.load(std::memory_order_relaxed) || !below_prefix(fd)) {
    lock.unlock();
    return next(fd, buf, count);
  }
  const std::uint64_t left = g_room > g_used ? g_room - g_used : 0;
  if (left == 0 && count > 0) {
    ++g_refused;
    errno = ENOSPC;
    return -1;
  }
  const ssize_t r = next(fd, buf, count < left ? count : static_cast<size_t>(left));
  if (r > 0) g_used += static_cast<std::uint64_t>(r);
  return r;
}

namespace orevani::test {

DiskFull::DiskFull(const std::filesystem::path& dir, std::uint64_t room) {
  if (!next_write()) throw std::runtime_error("write(2) cannot be wrapped");
  std::lock_guard lock(g_mutex);
  if (g_armed.load()) throw std::logic_error("one DiskFull at a time");
  g_prefix = std::filesystem::weakly_canonical(std::filesystem::absolute(dir)).string() + "/";
  g_room = room;
  g_used = 0;
  g_refused = 0;
  g_armed.store(true, std::memory_order_release);
}

DiskFull::~DiskFull() {
  std::lock_guard lock(g_mutex);
  g_armed.store(false, std::memory_order_release);
}

std::uint64_t DiskFull::refused() const {
  std::lock_guard lock(g_mutex);
  return g_refused;
}

SyncFails::SyncFails(const std::filesystem::path& dir) {
  if (!next_sync("fsync")) throw std::runtime_error("fsync(2) cannot be wrapped");
  std::lock_guard lock(g_sync_mutex);
  if (g_sync_armed.load()) throw std::logic_error("one SyncFails at a time");
  g_sync_prefix = std::filesystem::weakly_canonical(std::filesystem::absolute(dir)).string() + "/";
  g_sync_refused = 0;
  g_sync_armed.store(true, std::memory_order_release);
}

SyncFails::~SyncFails() {
  std::lock_guard lock(g_sync_mutex);
  g_sync_armed.store(false, std::memory_order_release);
}

std::uint64_t SyncFails::refused() const {
  std::lock_guard lock(g_sync_mutex);
  return g_sync_refused;
}

}  // namespace orevani::test
