#include "testing/disk_full.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using FallocateFn = int (*)(int, int, off_t, off_t);
using TruncateFn = int (*)(int, off_t);
using StatfsFn = int (*)(int, struct statfs*);

std::mutex g_mutex;
std::condition_variable g_changed;

// DiskFull
std::atomic<bool> g_armed{false};
std::string g_prefix;  // the directory with a final '/'
std::uint64_t g_room = 0;
std::uint64_t g_used = 0;
std::uint64_t g_refused = 0;
bool g_reserve_unsupported = false;
// Per file: the length it had when room was first reserved for it, and the end of the reservation.
struct Reservation {
  off_t from = 0;
  off_t end = 0;
};
std::map<std::pair<dev_t, ino_t>, Reservation> g_reserved;
constexpr long kExt4 = 0xEF53;
long g_fs_type = kExt4;
bool g_copy_on_write = false;
std::optional<std::uint64_t> g_reported_free;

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

// The reservation of the file at `fd` (empty for none).
Reservation reservation(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  auto it = g_reserved.find({st.st_dev, st.st_ino});
  return it == g_reserved.end() ? Reservation{} : it->second;
}

std::uint64_t span(off_t from, off_t to) { return to > from ? static_cast<std::uint64_t>(to - from) : 0; }

ssize_t full_disk_write(std::unique_lock<std::mutex>& lock, int fd, const void* buf, size_t count) {
  const WriteFn next = next_write();
  // Bytes that land inside a reservation were paid for by it; on a copy-on-write disk only those
  // past the length the file had then.
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  const Reservation r = pos >= 0 ? reservation(fd) : Reservation{};
  const off_t paid_from = std::max<off_t>(pos, g_copy_on_write ? r.from : 0);
  const std::uint64_t unpaid_first = std::min<std::uint64_t>(count, span(pos, paid_from));
  const std::uint64_t paid = std::min<std::uint64_t>(count - unpaid_first, span(paid_from, r.end));
  const std::uint64_t unpaid_last = count - unpaid_first - paid;
  const std::uint64_t left = room_left();
  // The write is cut short at the first byte the room cannot pay for.
  const std::uint64_t allowed =
      unpaid_first > left ? left : unpaid_first + paid + std::min(unpaid_last, left - unpaid_first);
  if (allowed == 0 && count > 0) {
    ++g_refused;
    errno = ENOSPC;
    return -1;
  }
  const ssize_t n = next(fd, buf, static_cast<size_t>(allowed));
  const int err = errno;
  if (n > 0) {
    const auto done = static_cast<std::uint64_t>(n);
    g_used += std::min(done, unpaid_first) + (done > unpaid_first + paid ? done - unpaid_first - paid : 0);
  }
  lock.unlock();
  errno = err;
  return n;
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
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  const auto found = g_reserved.find(key);
  Reservation reserved = found == g_reserved.end() ? Reservation{st.st_size, 0} : found->second;
  const off_t had = std::max(st.st_size, reserved.end);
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
    reserved.end = std::max(reserved.end, want);
    g_reserved[key] = reserved;
  }
  return r;
}

// Truncation gives back what was reserved past the new length.
int full_disk_truncate(TruncateFn next, int fd, off_t length) {
  if (!g_armed.load(std::memory_order_acquire)) return next(fd, length);
  std::unique_lock lock(g_mutex);
  if (!g_armed.load(std::memory_order_relaxed) || !below(fd, g_prefix)) {
    lock.unlock();
    return next(fd, length);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  const int r = next(fd, length);
  if (r != 0) return r;
  const auto it = g_reserved.find({st.st_dev, st.st_ino});
  if (it == g_reserved.end() || length >= it->second.end) return 0;
  g_used -= std::min(g_used, span(std::max(length, it->second.from), it->second.end));
  if (length <= it->second.from) g_reserved.erase(it);
  else it->second.end = length;
  return 0;
}

// The armed disk's own answer; other files get the real one.
int full_disk_statfs(StatfsFn next, int fd, struct statfs* buf) {
  if (!g_armed.load(std::memory_order_acquire)) return next(fd, buf);
  std::unique_lock lock(g_mutex);
  if (!g_armed.load(std::memory_order_relaxed) || !below(fd, g_prefix)) {
    lock.unlock();
    return next(fd, buf);
  }
  constexpr std::uint64_t kBlock = 4096;
  const std::uint64_t free = g_reported_free.value_or(room_left()) / kBlock;
  std::memset(buf, 0, sizeof *buf);
  buf->f_type = g_fs_type;
  buf->f_bsize = kBlock;
  buf->f_frsize = kBlock;
  buf->f_blocks = std::max<std::uint64_t>(free, 1 << 20);
  buf->f_bfree = free;
  buf->f_bavail = free;
  buf->f_namelen = 255;
  return 0;
}

// WatchedRenames
using RenameFn = int (*)(const char*, const char*);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);
std::atomic<bool> g_renames_armed{false};
std::mutex g_rename_mutex;
std::string g_rename_prefix;
orevani::test::WatchedRenames::Decide g_decide;
std::function<void()> g_after;
std::uint64_t g_renames_seen = 0;

// Runs `call` unless the watcher fails it first; other paths go straight to it.
template <typename Call>
int watched_rename(int dirfd_from, const char* from, int dirfd_to, const char* to, unsigned flags, Call call) {
  if (!g_renames_armed.load(std::memory_order_acquire)) return call();
  namespace fs = std::filesystem;
  const auto full = [](int dirfd, const char* path) {
    return dirfd == AT_FDCWD ? fs::weakly_canonical(fs::absolute(path)).string() : std::string();
  };
  const std::string a = full(dirfd_from, from), b = full(dirfd_to, to);
  orevani::test::WatchedRenames::Decide decide;
  std::function<void()> after;
  {
    std::lock_guard lock(g_rename_mutex);
    if (!g_renames_armed.load(std::memory_order_relaxed) ||
        !((a + "/").starts_with(g_rename_prefix) || (b + "/").starts_with(g_rename_prefix)))
      return call();
    ++g_renames_seen;
    decide = g_decide;
    after = g_after;
  }
  if (const int refused = decide ? decide(a, b, flags) : 0; refused != 0) {
    errno = refused;
    return -1;
  }
  const int r = call();
  const int err = errno;
  if (after) after();
  errno = err;
  return r;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto next = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
  return watched_rename(AT_FDCWD, from, AT_FDCWD, to, 0, [&] { return next(from, to); });
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
  static const auto next = reinterpret_cast<Renameat2Fn>(dlsym(RTLD_NEXT, "renameat2"));
  return watched_rename(from_dir, from, to_dir, to, flags, [&] { return next(from_dir, from, to_dir, to, flags); });
}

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

extern "C" int ftruncate(int fd, off_t length) {
  static const auto next = reinterpret_cast<TruncateFn>(dlsym(RTLD_NEXT, "ftruncate"));
  return full_disk_truncate(next, fd, length);
}

extern "C" int ftruncate64(int fd, off_t length) {
  static const auto next = reinterpret_cast<TruncateFn>(dlsym(RTLD_NEXT, "ftruncate64"));
  return full_disk_truncate(next, fd, length);
}

extern "C" int fstatfs(int fd, struct statfs* buf) {
  static const auto next = reinterpret_cast<StatfsFn>(dlsym(RTLD_NEXT, "fstatfs"));
  return full_disk_statfs(next, fd, buf);
}

extern "C" int fstatfs64(int fd, struct statfs64* buf) {
  static_assert(sizeof(struct statfs64) == sizeof(struct statfs));
  static const auto next = reinterpret_cast<StatfsFn>(dlsym(RTLD_NEXT, "fstatfs64"));
  return full_disk_statfs(next, fd, reinterpret_cast<struct statfs*>(buf));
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
  g_fs_type = kExt4;
  g_copy_on_write = false;
  g_reported_free.reset();
  g_armed.store(true, std::memory_order_release);
}

DiskFull::~DiskFull() {
  std::lock_guard lock(g_mutex);
  g_armed.store(false, std::memory_order_release);
}

void DiskFull::copy_on_write(long type, std::optional<std::uint64_t> reported_free) {
  std::lock_guard lock(g_mutex);
  g_fs_type = type;
  g_copy_on_write = true;
  g_reported_free = reported_free;
}

std::uint64_t DiskFull::refused() const {
  std::lock_guard lock(g_mutex);
  return g_refused;
}

std::uint64_t DiskFull::left() const {
  std::lock_guard lock(g_mutex);
  return room_left();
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

WatchedRenames::WatchedRenames(const std::filesystem::path& dir, Decide decide, std::function<void()> after) {
  if (!dlsym(RTLD_NEXT, "renameat2")) throw std::runtime_error("renameat2(2) cannot be wrapped");
  std::lock_guard lock(g_rename_mutex);
  if (g_renames_armed.load()) throw std::logic_error("one WatchedRenames at a time");
  g_rename_prefix = prefix_of(dir);
  g_decide = std::move(decide);
  g_after = std::move(after);
  g_renames_seen = 0;
  g_renames_armed.store(true, std::memory_order_release);
}

WatchedRenames::~WatchedRenames() {
  std::lock_guard lock(g_rename_mutex);
  g_renames_armed.store(false, std::memory_order_release);
  g_decide = nullptr;
  g_after = nullptr;
}

std::uint64_t WatchedRenames::seen() const {
  std::lock_guard lock(g_rename_mutex);
  return g_renames_seen;
}

std::uint64_t SyncFails::refused() const {
  std::lock_guard lock(g_sync_mutex);
  return g_sync_refused;
}

}  // namespace orevani::test
