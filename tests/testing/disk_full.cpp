#include "testing/disk_full.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using FallocateFn = int (*)(int, int, off_t, off_t);

std::mutex g_mutex;
std::condition_variable g_changed;

// DiskFull
std::atomic<bool> g_armed{false};
std::string g_prefix;  // the directory with a final '/'
std::uint64_t g_room = 0;
std::uint64_t g_used = 0;
std::uint64_t g_refused = 0;
bool g_reserve_unsupported = false;
std::map<std::pair<dev_t, ino_t>, off_t> g_reserved;  // per file: reserved up to this offset

// HeldWrites
std::atomic<bool> g_holding{false};
std::string g_hold_prefix;
std::uint64_t g_arrived = 0;   // writes that came to wait
std::uint64_t g_let = 0;       // of those, let through
std::uint64_t g_returned = 0;  // of those, returned

// The definitions these hide (a sanitizer's interceptor or the C library's).
WriteFn next_write() {
  static const WriteFn fn = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  return fn;
}
FallocateFn next_fallocate(const char* name) {
  return reinterpret_cast<FallocateFn>(dlsym(RTLD_NEXT, name));
}

// The path `fd` was opened with.
std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool below(int fd, const std::string& prefix) { return fd_path(fd).starts_with(prefix); }

using SyncFn = int (*)(int);

// SyncFails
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

std::string prefix_of(const std::filesystem::path& dir) {
  return std::filesystem::weakly_canonical(std::filesystem::absolute(dir)).string() + "/";
}

std::uint64_t room_left() { return g_room > g_used ? g_room - g_used : 0; }

// The end of the reservation of the file at `fd` (0 for none).
off_t reserved_end(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  auto it = g_reserved.find({st.st_dev, st.st_ino});
  return it == g_reserved.end() ? 0 : it->second;
}

ssize_t full_disk_write(std::unique_lock<std::mutex>& lock, int fd, const void* buf, size_t count) {
  const WriteFn next = next_write();
  // Bytes that land inside a reservation were paid for by it.
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  const off_t end = reserved_end(fd);
  const std::uint64_t paid =
      pos >= 0 && end > pos ? std::min<std::uint64_t>(count, static_cast<std::uint64_t>(end - pos)) : 0;
  const std::uint64_t left = room_left();
  if (paid == 0 && left == 0 && count > 0) {
    ++g_refused;
    errno = ENOSPC;
    return -1;
  }
  const std::uint64_t allowed = paid + std::min<std::uint64_t>(count - paid, left);
  const ssize_t r = next(fd, buf, static_cast<size_t>(allowed));
  const int err = errno;
  if (r > 0 && static_cast<std::uint64_t>(r) > paid) g_used += static_cast<std::uint64_t>(r) - paid;
  lock.unlock();
  errno = err;
  return r;
}

int full_disk_fallocate(const char* name, int fd, int mode, off_t offset, off_t len) {
  const FallocateFn next = next_fallocate(name);
  if (!g_armed.load(std::memory_order_acquire)) return next(fd, mode, offset, len);
  std::unique_lock lock(g_mutex);
  if (!g_armed.load(std::memory_order_relaxed) || !below(fd, g_prefix)) {
    lock.unlock();
    return next(fd, mode, offset, len);
  }
  if (g_reserve_unsupported) {
    errno = EOPNOTSUPP;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  off_t& reserved = g_reserved[{st.st_dev, st.st_ino}];
  const off_t had = std::max(st.st_size, reserved);
  const off_t want = offset + len;
  const std::uint64_t need = want > had ? static_cast<std::uint64_t>(want - had) : 0;
  if (need > room_left()) {
    ++g_refused;
    errno = ENOSPC;
    return -1;
  }
  const int r = next(fd, mode, offset, len);
  if (r == 0) {
    g_used += need;
    reserved = std::max(reserved, want);
  }
  return r;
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

// Every write(2) of the test program comes here, libarchive's included; it costs two atomic loads
// while nothing is armed.
extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  const WriteFn next = next_write();
  if (!g_armed.load(std::memory_order_acquire) && !g_holding.load(std::memory_order_acquire))
    return next(fd, buf, count);
  std::unique_lock lock(g_mutex);
  if (g_holding.load(std::memory_order_relaxed) && below(fd, g_hold_prefix)) {
    const std::uint64_t ticket = g_arrived++;
    g_changed.notify_all();
    g_changed.wait(lock, [&] { return !g_holding.load(std::memory_order_relaxed) || ticket < g_let; });
    lock.unlock();
    const ssize_t r = next(fd, buf, count);
    const int err = errno;
    lock.lock();
    ++g_returned;
    g_changed.notify_all();
    lock.unlock();
    errno = err;
    return r;
  }
  if (!g_armed.load(std::memory_order_relaxed) || !below(fd, g_prefix)) {
    lock.unlock();
    return next(fd, buf, count);
  }
  return full_disk_write(lock, fd, buf, count);
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t len) {
  return full_disk_fallocate("fallocate", fd, mode, offset, len);
}

extern "C" int fallocate64(int fd, int mode, off_t offset, off_t len) {
  return full_disk_fallocate("fallocate64", fd, mode, offset, len);
}

namespace orevani::test {

DiskFull::DiskFull(const std::filesystem::path& dir, std::uint64_t room, Reserve reserve) {
  if (!next_write()) throw std::runtime_error("write(2) cannot be wrapped");
  std::lock_guard lock(g_mutex);
  if (g_armed.load()) throw std::logic_error("one DiskFull at a time");
  g_prefix = prefix_of(dir);
  g_room = room;
  g_used = 0;
  g_refused = 0;
  g_reserve_unsupported = reserve == Reserve::Unsupported;
  g_reserved.clear();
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

HeldWrites::HeldWrites(const std::filesystem::path& dir) {
  if (!next_write()) throw std::runtime_error("write(2) cannot be wrapped");
  std::lock_guard lock(g_mutex);
  if (g_holding.load()) throw std::logic_error("one HeldWrites at a time");
  g_hold_prefix = prefix_of(dir);
  g_arrived = g_let = g_returned = 0;
  g_holding.store(true, std::memory_order_release);
}

HeldWrites::~HeldWrites() {
  std::lock_guard lock(g_mutex);
  g_holding.store(false, std::memory_order_release);
  g_changed.notify_all();
}

std::uint64_t HeldWrites::waiting() const {
  std::lock_guard lock(g_mutex);
  return g_arrived - g_let;
}

bool HeldWrites::release_one(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(g_mutex);
  if (!g_changed.wait_until(lock, deadline, [] { return g_arrived > g_let; })) return false;
  const std::uint64_t released = ++g_let;
  g_changed.notify_all();
  return g_changed.wait_until(lock, deadline, [&] { return g_returned >= released; });
}

SyncFails::SyncFails(const std::filesystem::path& dir) {
  if (!next_sync("fsync")) throw std::runtime_error("fsync(2) cannot be wrapped");
  std::lock_guard lock(g_sync_mutex);
  if (g_sync_armed.load()) throw std::logic_error("one SyncFails at a time");
  g_sync_prefix = prefix_of(dir);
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
