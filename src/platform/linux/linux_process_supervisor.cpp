#include "platform/linux/linux_process_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>

extern char** environ;

namespace orevani::platform {

struct LinuxProcessSupervisor::State {
  struct Entry {
    int pidfd = -1;
    bool child = false;
    bool exited = false;
  };
  std::mutex mutex;
  std::map<Pid, Entry> entries;
};

namespace {

std::string error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Called through syscall(): this C library's header declares them without C linkage.
int pidfd_open(pid_t pid, unsigned int flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

int to_signal(StopSignal s) { return s == StopSignal::Kill ? SIGKILL : SIGTERM; }

// The resolved executable of a process, or empty when it cannot be read (another user's, a zombie).
std::string exe_of(int pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : target.string();
}

bool owned_by_us(int pid) {
  struct stat st{};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  return st.st_uid == ::getuid();
}

class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    // The child starts with every signal at its default and none blocked, whatever this thread has.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

LinuxProcessSupervisor::LinuxProcessSupervisor() : state_(std::make_shared<State>()) {}

namespace {

// A child that has ended is reaped here, when it is next asked about; until then its pid stays
// ours, so no thread has to wait on it.
bool reap_if_ended(LinuxProcessSupervisor::Pid pid, LinuxProcessSupervisor::State& state);

}  // namespace

LinuxProcessSupervisor::~LinuxProcessSupervisor() {
  std::lock_guard lock(state_->mutex);
  for (auto& [pid, entry] : state_->entries) {
    // A child still running is left to the system (it is reparented when this process ends).
    if (entry.child && !entry.exited) reap_if_ended(pid, *state_);
    if (entry.pidfd >= 0) ::close(entry.pidfd);
  }
  state_->entries.clear();
}

TextResult<ProcessSupervisor::Pid> LinuxProcessSupervisor::spawn(const ChildCommand& command) {
  std::vector<std::string> argv_text{command.program.string()};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::set<std::string, std::less<>> replaced;
  for (const auto& [name, value] : command.env) replaced.insert(name);
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (replaced.contains(entry.substr(0, entry.find('=')))) continue;
    env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : command.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  SpawnAttributes attributes;
  pid_t pid = -1;
  // The lock spans the start and the bookkeeping, so the waiting thread always finds the entry.
  std::lock_guard lock(state_->mutex);
  const int rc = ::posix_spawn(&pid, argv_text[0].c_str(), attributes.actions(), attributes.attr(), argv.data(),
                               envp.data());
  if (rc != 0) return std::unexpected(error_text(rc));

  State::Entry entry;
  entry.child = true;
  entry.pidfd = pidfd_open(pid, 0);
  state_->entries[pid] = entry;
  return pid;
}

std::vector<ProcessSupervisor::Pid> LinuxProcessSupervisor::find_by_executable(const std::filesystem::path& program) {
  std::error_code ec;
  const auto target = std::filesystem::weakly_canonical(program, ec);
  if (ec || target.empty()) return {};
  const std::string wanted = target.string();
  const Pid self = ::getpid();

  std::vector<Pid> found;
  for (const auto& dirent : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = dirent.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const Pid pid = std::stoi(name);
    if (pid == self || !owned_by_us(pid) || exe_of(pid) != wanted) continue;
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->entries.find(pid); it != state_->entries.end()) {
      if (!it->second.exited) found.push_back(pid);
      continue;
    }
    // Pin the process first, then look again: the handle cannot reach a later owner of the pid.
    const int fd = pidfd_open(pid, 0);
    if (fd < 0) continue;
    if (!owned_by_us(pid) || exe_of(pid) != wanted) {
      ::close(fd);
      continue;
    }
    state_->entries[pid] = State::Entry{fd, false, false};
    found.push_back(pid);
  }
  return found;
}

bool LinuxProcessSupervisor::signal(Pid pid, StopSignal s) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->entries.find(pid);
  if (it == state_->entries.end() || it->second.exited) return false;
  if (it->second.pidfd >= 0) return pidfd_send_signal(it->second.pidfd, to_signal(s)) == 0;
  // Without pidfds (an old kernel) a child is still safe to signal: until it is reaped its pid stays ours.
  return it->second.child && ::kill(pid, to_signal(s)) == 0;
}

bool LinuxProcessSupervisor::has_exited(Pid pid) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->entries.find(pid);
  if (it == state_->entries.end() || it->second.exited) return true;
  if (it->second.child) return reap_if_ended(pid, *state_);
  bool gone = true;
  if (it->second.pidfd >= 0) {
    pollfd p{it->second.pidfd, POLLIN, 0};
    gone = ::poll(&p, 1, 0) != 0;
  }
  it->second.exited = gone;
  return gone;
}

void LinuxProcessSupervisor::release(Pid pid) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->entries.find(pid);
  if (it == state_->entries.end()) return;
  if (it->second.child && !it->second.exited) return;
  if (it->second.pidfd >= 0) ::close(it->second.pidfd);
  state_->entries.erase(it);
}

namespace {

// With the state's lock held.
bool reap_if_ended(LinuxProcessSupervisor::Pid pid, LinuxProcessSupervisor::State& state) {
  auto& entry = state.entries[pid];
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  // ECHILD: reaped elsewhere; it has ended either way.
  if (r == 0) return false;
  entry.exited = true;
  if (entry.pidfd >= 0) ::close(entry.pidfd);
  entry.pidfd = -1;
  return true;
}

}  // namespace

}  // namespace orevani::platform
