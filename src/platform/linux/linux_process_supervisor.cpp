#include "platform/linux/linux_process_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <optional>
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

  // The start the spawner thread is asked to make, one at a time.
  struct Start {
    const char* program;
    char* const* argv;
    char* const* envp;
    std::optional<TextResult<Pid>> result;
  };
  std::mutex spawn_mutex;
  std::condition_variable_any spawn_cv;
  Start* start = nullptr;
  bool spawner_ended = false;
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

// In the child between fork and exec: only calls that are safe there. `report` (3 or above,
// closed on exec) gets the errno of a failed step.
[[noreturn]] void exec_child(const char* program, char* const argv[], char* const envp[], pid_t parent, int report) {
  const auto fail = [report] {
    const int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  };
  // Every signal at its default and, at the end, none blocked, whatever the parent has.
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  // Tied to the spawner thread (see the header); a parent that died before this line is caught after it.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail();
  if (::getppid() != parent) ::_exit(127);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) fail();
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, envp);
  fail();
  ::_exit(127);
}

// Starts `program`; the error is the system's text when it could not be run.
TextResult<pid_t> start_child(const char* program, char* const argv[], char* const envp[]) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  if (report[1] < 3) {
    // Above the standard streams, which the child replaces.
    const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    ::close(report[1]);
    if (moved < 0) {
      ::close(report[0]);
      return std::unexpected(error_text(err));
    }
    report[1] = moved;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(program, argv, envp, parent, report[1]);
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(error_text(fork_error));
  }
  // Nothing to read once the exec closed the pipe; an errno when a step failed.
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n != static_cast<ssize_t>(sizeof err)) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(error_text(err));
}

void run_spawner(LinuxProcessSupervisor::State& state, const std::stop_token& stop) {
  // No handler runs on this thread, so none runs in a child before it resets them.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock lock(state.spawn_mutex);
  while (state.spawn_cv.wait(lock, stop, [&] { return state.start && !state.start->result; })) {
    auto& start = *state.start;
    lock.unlock();
    auto result = start_child(start.program, start.argv, start.envp);
    lock.lock();
    start.result = std::move(result);
    state.spawn_cv.notify_all();
  }
  state.spawner_ended = true;
  state.spawn_cv.notify_all();
}

}  // namespace

LinuxProcessSupervisor::LinuxProcessSupervisor() : state_(std::make_shared<State>()) {}

namespace {

// A child that has ended is reaped here, when it is next asked about; until then its pid stays
// ours, so no thread has to wait on it.
bool reap_if_ended(LinuxProcessSupervisor::Pid pid, LinuxProcessSupervisor::State& state);

}  // namespace

LinuxProcessSupervisor::~LinuxProcessSupervisor() {
  // A child still running gets its SIGTERM as the spawner thread ends; the system reaps it.
  spawner_.stop();
  std::lock_guard lock(state_->mutex);
  for (auto& [pid, entry] : state_->entries) {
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

  {
    std::lock_guard guard(spawner_start_);
    if (!spawner_.running()) {
      {
        std::lock_guard lock(state_->spawn_mutex);
        state_->spawner_ended = false;
      }
      auto thread = ServiceThread::start("process-spawn",
                                         [state = state_](std::stop_token stop) { run_spawner(*state, stop); });
      if (!thread) return std::unexpected(thread.error());
      spawner_ = std::move(*thread);
    }
  }

  State::Start start{argv_text[0].c_str(), argv.data(), envp.data(), std::nullopt};
  {
    std::unique_lock lock(state_->spawn_mutex);
    state_->spawn_cv.wait(lock, [&] { return !state_->start || state_->spawner_ended; });
    if (!state_->spawner_ended) {
      state_->start = &start;
      state_->spawn_cv.notify_all();
      state_->spawn_cv.wait(lock, [&] { return start.result || state_->spawner_ended; });
      state_->start = nullptr;
      state_->spawn_cv.notify_all();
    }
  }
  if (!start.result) return std::unexpected(std::string("the process starter has stopped"));
  if (!*start.result) return std::unexpected(start.result->error());
  const Pid pid = **start.result;

  std::lock_guard lock(state_->mutex);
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
