#include "testing/no_shm_vfs.h"

#include <sqlite3.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>

namespace orevani::test {

struct NoShmVfs::State {
  sqlite3_vfs* base = nullptr;
  sqlite3_vfs vfs{};
  std::mutex mutex;
  std::condition_variable cv;
  bool armed = false;
  bool held = false;
  bool released = false;

  void on_shared_lock() {
    std::unique_lock lock(mutex);
    if (!armed) return;
    armed = false;
    held = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::minutes(1), [&] { return released; });
    held = false;
  }
};

namespace {

using State = NoShmVfs::State;

struct File {
  sqlite3_file base;
  State* state;
};

// The system's file object follows ours in the space SQLite allocates.
constexpr std::size_t kHeader = (sizeof(File) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                alignof(std::max_align_t);

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kHeader); }
State* state_of(sqlite3_vfs* vfs) { return static_cast<State*>(vfs->pAppData); }
sqlite3_vfs* base_of(sqlite3_vfs* vfs) { return state_of(vfs)->base; }

int file_close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int file_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) { return real(f)->pMethods->xRead(real(f), buf, n, off); }
int file_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  return real(f)->pMethods->xWrite(real(f), buf, n, off);
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int file_sync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int file_lock(sqlite3_file* f, int level) {
  const int rc = real(f)->pMethods->xLock(real(f), level);
  if (rc == SQLITE_OK && level == SQLITE_LOCK_SHARED) reinterpret_cast<File*>(f)->state->on_shared_lock();
  return rc;
}
int file_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int file_check_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int file_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int file_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int file_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }

// Version 1: no shared memory (and no memory mapping), which is what keeps SQLite out of WAL.
const sqlite3_io_methods kMethods = {
    1,         file_close,       file_read,          file_write,   file_truncate,    file_sync, file_size,
    file_lock, file_unlock,      file_check_reserved, file_control, file_sector_size, file_device,
    nullptr,   nullptr,          nullptr,            nullptr,      nullptr,          nullptr,
};

int vfs_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;
  file->state = state_of(vfs);
  const int rc = base_of(vfs)->xOpen(base_of(vfs), name, real(f), flags, out_flags);
  // SQLite closes what has methods, a failed open included.
  if (real(f)->pMethods) file->base.pMethods = &kMethods;
  return rc;
}
int vfs_delete(sqlite3_vfs* vfs, const char* name, int sync) { return base_of(vfs)->xDelete(base_of(vfs), name, sync); }
int vfs_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return base_of(vfs)->xAccess(base_of(vfs), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return base_of(vfs)->xFullPathname(base_of(vfs), name, n, out);
}
void* vfs_dl_open(sqlite3_vfs* vfs, const char* name) { return base_of(vfs)->xDlOpen(base_of(vfs), name); }
void vfs_dl_error(sqlite3_vfs* vfs, int n, char* out) { base_of(vfs)->xDlError(base_of(vfs), n, out); }
void (*vfs_dl_sym(sqlite3_vfs* vfs, void* handle, const char* sym))(void) {
  return base_of(vfs)->xDlSym(base_of(vfs), handle, sym);
}
void vfs_dl_close(sqlite3_vfs* vfs, void* handle) { base_of(vfs)->xDlClose(base_of(vfs), handle); }
int vfs_randomness(sqlite3_vfs* vfs, int n, char* out) { return base_of(vfs)->xRandomness(base_of(vfs), n, out); }
int vfs_sleep(sqlite3_vfs* vfs, int us) { return base_of(vfs)->xSleep(base_of(vfs), us); }
int vfs_current_time(sqlite3_vfs* vfs, double* out) { return base_of(vfs)->xCurrentTime(base_of(vfs), out); }
int vfs_last_error(sqlite3_vfs* vfs, int n, char* out) { return base_of(vfs)->xGetLastError(base_of(vfs), n, out); }
int vfs_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return base_of(vfs)->xCurrentTimeInt64(base_of(vfs), out);
}

}  // namespace

NoShmVfs::NoShmVfs() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.base = sqlite3_vfs_find(nullptr);
  if (!s.base || s.base->iVersion < 2) throw std::runtime_error("no default SQLite VFS to wrap");
  if (sqlite3_vfs_find("orevani-no-shm")) throw std::logic_error("one NoShmVfs at a time");
  s.vfs.iVersion = 2;
  s.vfs.szOsFile = static_cast<int>(kHeader) + s.base->szOsFile;
  s.vfs.mxPathname = s.base->mxPathname;
  s.vfs.zName = "orevani-no-shm";
  s.vfs.pAppData = &s;
  s.vfs.xOpen = vfs_open;
  s.vfs.xDelete = vfs_delete;
  s.vfs.xAccess = vfs_access;
  s.vfs.xFullPathname = vfs_full_pathname;
  s.vfs.xDlOpen = vfs_dl_open;
  s.vfs.xDlError = vfs_dl_error;
  s.vfs.xDlSym = vfs_dl_sym;
  s.vfs.xDlClose = vfs_dl_close;
  s.vfs.xRandomness = vfs_randomness;
  s.vfs.xSleep = vfs_sleep;
  s.vfs.xCurrentTime = vfs_current_time;
  s.vfs.xGetLastError = vfs_last_error;
  s.vfs.xCurrentTimeInt64 = vfs_current_time_int64;
  if (sqlite3_vfs_register(&s.vfs, 1) != SQLITE_OK) throw std::runtime_error("the SQLite VFS cannot be registered");
}

NoShmVfs::~NoShmVfs() {
  release_held();
  sqlite3_vfs_register(state_->base, 1);
  sqlite3_vfs_unregister(&state_->vfs);
}

void NoShmVfs::hold_next_shared_lock() {
  std::lock_guard lock(state_->mutex);
  state_->armed = true;
  state_->released = false;
}

bool NoShmVfs::wait_until_held(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, limit, [&] { return state_->held; });
}

void NoShmVfs::release_held() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->cv.notify_all();
}

}  // namespace orevani::test
