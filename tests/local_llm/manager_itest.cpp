// The manager with real processes: the fake server executable installed where the real one goes,
// started, stopped and reaped through the Linux process supervisor.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/shutdown.h"
#include "core/logging.h"
#include "support/http.h"
#include "local_llm/internal/client.h"
#include "platform/linux/linux_process_supervisor.h"
#include "local_llm/local_llm.h"
#include "services/settings_service.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_app.h"
#include "testing/wait.h"

extern char** environ;

namespace orevani::test {
namespace {

using namespace std::chrono_literals;

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Real time, ten times faster: the start polls and stop waits keep their order but not their length.
class FastClock final : public Clock {
 public:
  TimePoint now() const override { return real_clock()->now(); }
  std::int64_t unix_seconds() const override { return real_clock()->unix_seconds(); }
  void sleep_for(Duration d) override { real_clock()->sleep_for(d / 10); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                  const std::function<bool()>& pred) override {
    return real_clock()->wait_until(lock, cv, deadline, pred);
  }
};

bool reaped(int pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

std::string proc_file(int pid, const char* name) { return read_file("/proc/" + std::to_string(pid) + "/" + name); }

struct ManagerWithFakeServer : ::testing::Test {
  ManagerWithFakeServer() {
    std::filesystem::create_directories(manager->binary_path().parent_path());
    std::filesystem::copy_file(OREVANI_FAKE_OLLAMA, manager->binary_path());
    configure(Json::object());
  }
  void configure(const Json& config) { std::ofstream(dir / "fake.json") << config.dump(); }
  // Starts a server process the way another program would (our test process is its parent).
  pid_t start_outside(const std::string& program, int port) {
    std::string host = "OLLAMA_HOST=http://127.0.0.1:" + std::to_string(port);
    std::string cfg = "OREVANI_FAKE_OLLAMA_CONFIG=" + (dir / "fake.json").string();
    std::string prog = program, serve = "serve";
    char* argv[] = {prog.data(), serve.data(), nullptr};
    char* envp[] = {host.data(), cfg.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp), 0);
    outside.push_back(pid);
    return pid;
  }
  ~ManagerWithFakeServer() override {
    // Whatever a failed test left running of ours ends with it.
    for (int pid : processes->find_by_executable(manager->binary_path())) ::kill(pid, SIGKILL);
    for (pid_t pid : outside) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  TempDir dir;
  int port = free_loopback_port();
  std::string base_url = "http://127.0.0.1:" + std::to_string(port);
  ScopedEnv config_env{"OREVANI_FAKE_OLLAMA_CONFIG", (dir / "fake.json").string()};
  std::shared_ptr<platform::LinuxProcessSupervisor> processes = std::make_shared<platform::LinuxProcessSupervisor>();
  std::shared_ptr<OllamaManager> manager = std::make_shared<OllamaManager>(local_llm_base_dir(dir.path()), processes,
                                                                           std::make_shared<FastClock>(), base_url);
  std::vector<pid_t> outside;
  log::Capture logs;
};

TEST_F(ManagerWithFakeServer, StartsTheServerAndTheExitStopsAndReapsItWithinTenSeconds) {
  ASSERT_TRUE(manager->ensure_running().has_value());
  const auto pid = manager->child_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(proc_file(*pid, "cmdline"), manager->binary_path().string() + std::string("\0serve\0", 7));
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/fd/0"), "/dev/null");
  EXPECT_NE(proc_file(*pid, "environ").find("OLLAMA_HOST=http://127.0.0.1:" + std::to_string(port) + std::string(1, '\0')),
            std::string::npos);
  EXPECT_EQ(local_llm::get_server_version(base_url), "0.21.0");

  AppContext ctx;
  ctx.local_server = manager;
  const auto t0 = std::chrono::steady_clock::now();
  on_exit(ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_TRUE(reaped(*pid));
  EXPECT_FALSE(local_llm::tags_reachable(base_url));
  EXPECT_TRUE(logs.contains("Ollamaサーバー (自前 child) を停止しました"));
  EXPECT_FALSE(logs.contains("シャットダウンがタイムアウト"));
}

TEST_F(ManagerWithFakeServer, AServerThatIgnoresSigtermIsKilledAndReaped) {
  configure({{"ignore_sigterm", true}});
  ASSERT_TRUE(manager->ensure_running().has_value());
  const auto pid = *manager->child_pid();
  manager->stop_server();
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(logs.contains("SIGTERM では停止しなかったため SIGKILL で再試行します"));
  EXPECT_EQ(manager->child_pid(), std::nullopt);
}

TEST_F(ManagerWithFakeServer, AServerThatNeverOpensItsPortIsStoppedAfterTheTimeout) {
  configure({{"listen", false}});
  auto r = manager->ensure_running();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Ollamaサーバーエラー: サーバーの起動がタイムアウトしました");
  EXPECT_EQ(manager->child_pid(), std::nullopt);
  EXPECT_TRUE(processes->find_by_executable(manager->binary_path()).empty());
}

TEST_F(ManagerWithFakeServer, StopsLeftoversOfOurBinaryAndNothingElse) {
  const pid_t ours = start_outside(manager->binary_path().string(), port);
  const pid_t other = start_outside(OREVANI_FAKE_OLLAMA, free_loopback_port());
  ASSERT_TRUE(eventually([&] { return local_llm::tags_reachable(base_url); }, 10s, 20ms));
  manager->stop_server();
  int status = 0;
  ASSERT_EQ(::waitpid(ours, &status, WNOHANG), ours) << "our leftover is still running";
  EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "a server outside our install was stopped";
  EXPECT_FALSE(local_llm::tags_reachable(base_url));
}

TEST_F(ManagerWithFakeServer, AForeignOldServerIsKeptAndReported) {
  configure({{"version", "0.18.2"}});
  const pid_t foreign = start_outside(OREVANI_FAKE_OLLAMA, port);
  ASSERT_TRUE(eventually([&] { return local_llm::tags_reachable(base_url); }, 10s, 20ms));
  ASSERT_TRUE(manager->ensure_running().has_value());
  EXPECT_TRUE(logs.contains("外部起動の Ollama サーバーが古いバージョン (0.18.2) で稼働中"));
  EXPECT_EQ(manager->child_pid(), std::nullopt);
  EXPECT_EQ(::waitpid(foreign, nullptr, WNOHANG), 0);
}

TEST_F(ManagerWithFakeServer, ASlowServerIsWaitedForAndItsPullStreamsLinesInPieces) {
  const Json lines = Json::array({{{"status", "pulling manifest"}},
                                  {{"status", "downloading"}, {"total", 2000000}, {"completed", 1000}},
                                  {{"status", "success"}}});
  configure({{"start_delay_ms", 300}, {"pull", {{"lines", lines}, {"chunk_bytes", 7}, {"chunk_delay_ms", 5}}}});
  ASSERT_TRUE(manager->ensure_running().has_value());

  std::vector<std::string> chunks;
  http::Request req = http::json_request("POST", base_url + "/api/pull", Json{{"model", "gemma4:e4b"}});
  req.total_timeout = 10s;
  req.on_data = [&](std::string_view c) { chunks.emplace_back(c); };
  auto res = http::send(req);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  std::string all;
  for (const auto& c : chunks) all += c;
  std::string expected;
  for (const auto& l : lines) expected += l.dump() + "\n";
  EXPECT_EQ(all, expected);
  EXPECT_GT(chunks.size(), lines.size());
  EXPECT_TRUE(std::any_of(chunks.begin(), chunks.end(), [](const std::string& c) { return !c.ends_with('\n'); }));
  manager->stop_server();
}

// After the exit's stop no caller brings the server back: the translation step of a dictation
// still running, a pull or a download started before the exit all go through ensure_running.
TEST_F(ManagerWithFakeServer, AStartThatBeginsAfterTheExitsStopSpawnsNothing) {
  AppContext ctx;
  ctx.local_server = manager;
  on_exit(ctx);
  auto r = manager->ensure_running();
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(manager->child_pid(), std::nullopt);
  EXPECT_TRUE(processes->find_by_executable(manager->binary_path()).empty());
  EXPECT_FALSE(local_llm::tags_reachable(base_url));
}

// A start whose caller no longer wants it ends the process it started, whatever comes after.
TEST_F(ManagerWithFakeServer, AStartThatGivesUpLeavesNoChildAlive) {
  configure({{"listen", false}});
  std::optional<int> pid;
  auto r = manager->ensure_running_while([&] {
    pid = manager->child_pid();
    return !pid;  // given up at its first look, once the process runs
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Ollamaサーバーエラー: サーバーの停止が要求されたため起動を中断しました");
  ASSERT_TRUE(pid);
  EXPECT_TRUE(eventually([&] { return reaped(*pid); }, 10s, 20ms)) << "the started server is still alive";
  EXPECT_EQ(manager->child_pid(), std::nullopt);
}

// The start-up task decides at launch that the server is needed and installs it first; a user who
// turns offline translation off during that download ends with no server running.
TEST_F(ManagerWithFakeServer, ASwitchMadeDuringTheStartUpDownloadEndsWithNoServerRunning) {
  TestApp app;
  app.store("translation_enabled", "true");
  app.store("translation_mode", R"("offline")");
  auto wanted = std::make_shared<LocalLlmWantedState>(manager, *app.ctx.database,
                                                      [](std::function<void()> job) { job(); });
  const auto installed_copy = dir / "fake-ollama";
  std::filesystem::rename(manager->binary_path(), installed_copy);
  ASSERT_FALSE(manager->is_binary_installed());
  ollama_startup_task(*wanted, base_url, false, false, [&]() -> AppResult<void> {
    std::filesystem::rename(installed_copy, manager->binary_path());
    // Meanwhile the user switches offline translation off.
    app.store("translation_enabled", "false");
    wanted->settings_changed({});
    return {};
  });
  EXPECT_EQ(manager->child_pid(), std::nullopt);
  EXPECT_TRUE(processes->find_by_executable(manager->binary_path()).empty());
  EXPECT_FALSE(local_llm::tags_reachable(base_url));
}

}  // namespace
}  // namespace orevani::test
