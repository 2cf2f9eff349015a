#include "core/file_write_queue.h"

#include <system_error>
#include <utility>

#include "core/runtime.h"

namespace orevani {

namespace {

// One name for one file however it was reached (a symbolic link, "..", a relative path).
std::string file_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  return (ec ? path.lexically_normal() : canonical).string();
}

}  // namespace

void FileWriteQueue::run(const std::filesystem::path& path, std::function<void()> write) {
  if (!write) return;
  const std::string key = file_key(path);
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
