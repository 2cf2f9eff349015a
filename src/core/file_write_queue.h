#pragma once

#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace orevani {

// Runs the writes of one file one after another, whatever name each was given (a hard link, a
// symbolic link, a relative path). The save dialog is free again as soon as it closes, so a
// second save can choose the same file while the first is still writing it; two writes into one
// file at once would leave parts of both.
class FileWriteQueue {
 public:
  // Runs `write` now when no write of `path` is running. Otherwise it is queued and returns at
  // once: the running write runs it next, on its own thread, so no thread waits for its turn.
  void run(const std::filesystem::path& path, std::function<void()> write);

 private:
  // An existing file by its device and inode, so that every name of it is one file; one not
  // there yet by its path.
  using Key = std::tuple<dev_t, ino_t, std::string>;

  std::mutex mutex_;
  // A file is here while it is being written, with the writes waiting for it.
  std::map<Key, std::deque<std::function<void()>>> busy_;
};

}  // namespace orevani
