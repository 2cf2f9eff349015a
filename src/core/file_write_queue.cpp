#include "core/file_write_queue.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "core/runtime.h"

namespace orevani {

namespace {

// A file that is not there yet takes the inode its first write gives it only once that write
// has put it in place (a rename), so a later save keyed by the inode comes after it.
std::tuple<dev_t, ino_t, std::string> file_key(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {st.st_dev, st.st_ino, std::string()};
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  return {0, 0, (ec ? path.lexically_normal() : canonical).string()};
}

}  // namespace

void FileWriteQueue::run(const std::filesystem::path& path, std::function<void()> write) {
  if (!write) return;
  const auto key = file_key(path);
  {
    std::lock_guard lock(mutex_);
    auto [it, idle] = busy_.try_emplace(key);
    if (!idle) {
      it->second.push_back(std::move(write));
      return;
    }
  }
  while (write) {
    // A write that throws must not leave the file marked busy, or every later save of it would wait forever.
    run_task(write);
    std::lock_guard lock(mutex_);
    auto it = busy_.find(key);
    if (it->second.empty()) {
      busy_.erase(it);
      write = nullptr;
    } else {
      write = std::move(it->second.front());
      it->second.pop_front();
    }
  }
}

}  // namespace orevani
