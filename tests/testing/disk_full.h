#pragma once

#include <cstdint>
#include <filesystem>

namespace orevani::test {

// While alive, write(2) into files below `dir` (which need not exist yet) behaves as on a disk
// that has `room` bytes left: the write that reaches the end of the room is cut short and every
// later one fails with ENOSPC. Everything else works as usual, truncating a file to a larger
// size included, as it does on a full tmpfs. Other files are not affected. One at a time.
class DiskFull {
 public:
  DiskFull(const std::filesystem::path& dir, std::uint64_t room);
  ~DiskFull();
  DiskFull(const DiskFull&) = delete;
  DiskFull& operator=(const DiskFull&) = delete;

  // Writes refused for want of room so far.
  std::uint64_t refused() const;
};

// While alive, fsync(2) and fdatasync(2) of files and directories below `dir` (and of `dir`
// itself) fail with EIO, as on a disk that cannot make writes last. Other files are not affected.
// One at a time.
class SyncFails {
 public:
  explicit SyncFails(const std::filesystem::path& dir);
  ~SyncFails();
  SyncFails(const SyncFails&) = delete;
  SyncFails& operator=(const SyncFails&) = delete;

  // Flushes refused so far.
  std::uint64_t refused() const;
};

}  // namespace orevani::test
