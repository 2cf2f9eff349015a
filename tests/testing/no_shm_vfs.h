#pragma once

#include <chrono>
#include <memory>

namespace orevani::test {

// While alive, SQLite's default VFS for new connections is the system's own without shared memory,
// as on a file system that cannot map the log's index: SQLite keeps the rollback journal and
// answers `journal_mode = WAL` with the old mode. Files keep their real locks. Close every
// connection made under it before it goes. One at a time.
class NoShmVfs {
 public:
  NoShmVfs();
  ~NoShmVfs();
  NoShmVfs(const NoShmVfs&) = delete;
  NoShmVfs& operator=(const NoShmVfs&) = delete;

  // The next connection to take a shared lock keeps it, and its thread waits right there, until
  // release_held() (or a minute passes).
  void hold_next_shared_lock();
  // Whether a connection is held by now, waiting at most `limit` for one.
  bool wait_until_held(std::chrono::milliseconds limit);
  void release_held();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orevani::test
