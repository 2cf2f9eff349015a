#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace orevani::test {

// While alive, write(2) into files below `dir` (which need not exist yet) behaves as on a disk
// that has `room` bytes left: the write that reaches the end of the room is cut short and every
// later one fails with ENOSPC. fallocate(2) takes its reservation from the same room (ENOSPC when
// the bytes beyond the file's length and earlier reservations do not fit), and writes into
// reserved bytes take no more; with Reserve::Unsupported it fails with EOPNOTSUPP, as on a file
// system that cannot reserve. Everything else works as usual, truncating a file to a larger size
// included, as it does on a full tmpfs; truncating a file gives back what was reserved past its
// new length. fstatfs(2) answers an ext4 file system with the room left as its free
// space. Other files are not affected. One at a time.
class DiskFull {
 public:
  enum class Reserve { Supported, Unsupported };
  DiskFull(const std::filesystem::path& dir, std::uint64_t room, Reserve reserve = Reserve::Supported);
  ~DiskFull();
  DiskFull(const DiskFull&) = delete;
  DiskFull& operator=(const DiskFull&) = delete;

  // From now on the disk copies on write: fstatfs answers `type` (a file system's magic number)
  // with `reported_free` bytes free (the room left when not given: a stale answer otherwise), and
  // overwriting the bytes a file had when room was reserved for it takes fresh room, reserved or not.
  void copy_on_write(long type, std::optional<std::uint64_t> reported_free = std::nullopt);

  // Writes and reservations refused for want of room so far.
  std::uint64_t refused() const;
  // Room left now.
  std::uint64_t left() const;
};

// While alive, write(2) into files below `dir` waits until the test lets it through, one at a time
// in the order the writes came: a test can stop two writers in the middle of their work and choose
// who goes first. The destructor lets every waiting and later write through. One at a time.
class HeldWrites {
 public:
  explicit HeldWrites(const std::filesystem::path& dir);
  ~HeldWrites();
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;

  // Writes waiting now.
  std::uint64_t waiting() const;
  // Lets the oldest waiting write through and waits until it has returned; false when no write
  // was waiting, or it did not return, within `limit`.
  bool release_one(std::chrono::milliseconds limit = std::chrono::seconds(10));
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

// While alive, rename(2) and renameat2(2) naming a path below `dir` (either of the two) are shown
// to `decide` first, which answers 0 to let the call run or an errno value to fail it with as it
// is; `after` runs once a call that ran has returned. A test can watch what a replacement leaves
// between its steps, or stop it at one. One at a time.
class WatchedRenames {
 public:
  using Decide = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags)>;
  WatchedRenames(const std::filesystem::path& dir, Decide decide, std::function<void()> after = {});
  ~WatchedRenames();
  WatchedRenames(const WatchedRenames&) = delete;
  WatchedRenames& operator=(const WatchedRenames&) = delete;

  // Calls seen so far.
  std::uint64_t seen() const;
};

}  // namespace orevani::test
