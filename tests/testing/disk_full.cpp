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

bool below_prefix(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 && std::string_view(target, static_cast<std::size_t>(n)).starts_with(g_prefix);
}

}  // namespace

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

}  // namespace orevani::test
