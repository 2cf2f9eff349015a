#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/logging.h"
#include "local_llm/internal/client.h"
#include "local_llm/local_llm.h"
#include "testing/fake_process_supervisor.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"
#include "testing/stepping_clock.h"
#include "testing/temp_dir.h"
#include "testing/test_app.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

namespace orevani::test {
namespace {

using namespace std::chrono_literals;
using platform::StopSignal;
using Signalled = FakeProcessSupervisor::Signalled;

// Whatever answers on the server's address: nothing (503 on the alive check) until `up`.
struct LocalEndpoint {
  LocalEndpoint() {
    server.get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
      ++tag_checks;
      res.status = up ? 200 : 503;
    });
    server.get("/api/version", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      if (!up || version.empty()) {
        res.status = 500;
        return;
      }
      res.set_content(Json{{"version", version}}.dump(), "application/json");
    });
    server.start();
  }
  void serve(std::string v) {
    std::lock_guard lock(mutex);
    version = std::move(v);
    up = true;
  }
  std::mutex mutex;
  std::string version;
  std::atomic<bool> up{false};
  std::atomic<int> tag_checks{0};
  MockHttpServer server;
  std::string base_url() const { return server.base_url(); }
};

struct OllamaManagerTest : ::testing::Test {
  void install() {
    std::filesystem::create_directories(manager.binary_path().parent_path());
    std::ofstream(manager.binary_path()) << "#!/bin/sh\n";
  }
  TempDir dir;
  LocalEndpoint endpoint;
  std::shared_ptr<FakeProcessSupervisor> processes = std::make_shared<FakeProcessSupervisor>();
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  OllamaManager manager{local_llm_base_dir(dir.path()), processes, clock, endpoint.base_url()};
  log::Capture logs;
};

TEST(LocalLlmVersion, SupportedVersions) {
  for (auto v : {"0.19.0", "0.21.0", "1.0.0", "0.19.0-rc1", "0.19", "2.0+build", "0.19.x"})
    EXPECT_TRUE(is_supported_server_version(v)) << v;
  for (auto v : {"0.18.9", "0", "0.x.1", "", "99999999999.1", "0.-19", ".19", "v0.21.0", "0.18.99-0.19"})
    EXPECT_FALSE(is_supported_server_version(v)) << v;
}

TEST_F(OllamaManagerTest, InstallLayout) {
  EXPECT_EQ(manager.binary_path(), dir.path() / "ollama" / "0.21.0" / "bin" / "ollama");
  EXPECT_FALSE(manager.is_binary_installed());
  install();
  EXPECT_TRUE(manager.is_binary_installed());
  EXPECT_FALSE(manager.has_old_install());
  std::filesystem::create_directories(dir.path() / "ollama" / "Ollama.app");
  EXPECT_TRUE(manager.has_old_install());
}

TEST_F(OllamaManagerTest, NoServerAndNoBinary) {
  auto r = manager.ensure_running();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Ollamaサーバーエラー: Ollamaバイナリがインストールされていません");
  EXPECT_TRUE(processes->spawned.empty());
}

TEST_F(OllamaManagerTest, StartsTheInstalledBinaryWithServeAndTheAddress) {
  install();
  processes->on_spawn = [&](int) { endpoint.serve("0.21.0"); };
  ASSERT_TRUE(manager.ensure_running().has_value());
  ASSERT_EQ(processes->spawned.size(), 1u);
  const auto& command = processes->spawned[0];
  EXPECT_EQ(command.program, manager.binary_path());
  EXPECT_EQ(command.args, std::vector<std::string>{"serve"});
  EXPECT_EQ(command.env, (std::vector<std::pair<std::string, std::string>>{{"OLLAMA_HOST", endpoint.server.base_url()}}));
  EXPECT_EQ(clock->sleeps(), std::vector<Clock::Duration>{500ms});
  EXPECT_TRUE(logs.contains("Ollamaサーバーが起動しました"));
  EXPECT_EQ(manager.child_pid(), 4000);

  // Running and new enough: nothing more is started.
  ASSERT_TRUE(manager.ensure_running().has_value());
  EXPECT_EQ(processes->spawned.size(), 1u);
  EXPECT_TRUE(logs.contains("Ollamaサーバー稼働中 (version=0.21.0)"));

  manager.stop_server();
  EXPECT_EQ(processes->signals, (std::vector<Signalled>{{4000, StopSignal::Terminate}}));
  EXPECT_TRUE(logs.contains("Ollamaサーバー (自前 child) を停止しました"));
  EXPECT_EQ(manager.child_pid(), std::nullopt);
}

TEST_F(OllamaManagerTest, AServerThatNeverAnswersTimesOutAfterTwentyPollsAndIsStopped) {
  install();
  auto r = manager.ensure_running();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Ollamaサーバーエラー: サーバーの起動がタイムアウトしました");
  EXPECT_EQ(clock->sleeps(), std::vector<Clock::Duration>(20, 500ms));
  EXPECT_EQ(processes->signals, (std::vector<Signalled>{{4000, StopSignal::Terminate}}));
  EXPECT_EQ(manager.child_pid(), std::nullopt);
}

TEST_F(OllamaManagerTest, ARefusedStartIsReported) {
  install();
  processes->spawn_error = "Permission denied (os error 13)";
  auto r = manager.ensure_running();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Ollamaサーバーエラー: サーバー起動失敗: Permission denied (os error 13)");
}

TEST_F(OllamaManagerTest, AForeignOldServerIsLeftAloneWithAnError) {
  install();
  endpoint.serve("0.18.0");
  ASSERT_TRUE(manager.ensure_running().has_value());
  EXPECT_TRUE(logs.contains("Ollamaサーバーが古いバージョン (0.18.0) で稼働中。Gemma 4 対応のため再起動を試行"));
  EXPECT_TRUE(logs.contains("[ERROR] 外部起動の Ollama サーバーが古いバージョン (0.18.0) で稼働中。"));
  EXPECT_TRUE(processes->spawned.empty());
  EXPECT_TRUE(processes->signals.empty());
  EXPECT_EQ(clock->sleeps(), std::vector<Clock::Duration>{500ms});
}

TEST_F(OllamaManagerTest, AForeignServerWithoutVersionIsLeftAloneWithAnError) {
  endpoint.serve("");
  ASSERT_TRUE(manager.ensure_running().has_value());
  EXPECT_TRUE(logs.contains("Ollamaサーバーのバージョン取得に失敗。再起動を試行"));
  EXPECT_TRUE(logs.contains(
      "[ERROR] 外部 Ollama サーバーが応答不能状態で稼働中。Ollama を手動で終了してから再試行してください"));
  EXPECT_TRUE(processes->signals.empty());
}

TEST_F(OllamaManagerTest, OurOwnOldServerIsReplaced) {
  install();
  endpoint.serve("0.18.0");
  processes->add_stray(77, manager.binary_path());
  processes->add_stray(78, dir.path() / "elsewhere" / "ollama");
  processes->on_exit = [&](int pid) {
    if (pid == 77) endpoint.up = false;
  };
  processes->on_spawn = [&](int) { endpoint.serve("0.21.0"); };
  ASSERT_TRUE(manager.ensure_running().has_value());
  EXPECT_EQ(processes->signals, (std::vector<Signalled>{{77, StopSignal::Terminate}}));
  EXPECT_EQ(processes->spawned.size(), 1u);
  EXPECT_FALSE(logs.contains("[ERROR]"));
}

TEST_F(OllamaManagerTest, StopWithNothingRunningTouchesNothing) {
  processes->add_stray(90, "/usr/bin/ollama");
  manager.stop_server();
  EXPECT_TRUE(processes->signals.empty());
  EXPECT_EQ(endpoint.tag_checks.load(), 0);
  EXPECT_TRUE(clock->sleeps().empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(OllamaManagerTest, AStrayThatIgnoresSigtermGetsSigkillAfterThreeSeconds) {
  install();
  processes->add_stray(77, manager.binary_path());
  processes->ignore_term.insert(77);
  manager.stop_server();
  EXPECT_EQ(processes->signals,
            (std::vector<Signalled>{{77, StopSignal::Terminate}, {77, StopSignal::Kill}}));
  EXPECT_EQ(clock->elapsed(), 3000ms);
  EXPECT_TRUE(logs.contains("SIGTERM では停止しなかったため SIGKILL で再試行します"));
  EXPECT_EQ(processes->released, std::vector<int>{77});
}

TEST_F(OllamaManagerTest, AChildThatStoppedAnsweringIsReplacedNotLeftBehind) {
  install();
  processes->on_spawn = [&](int) { endpoint.serve("0.21.0"); };
  ASSERT_TRUE(manager.ensure_running().has_value());
  endpoint.up = false;  // the child hangs: still running, no longer answering
  ASSERT_TRUE(manager.ensure_running().has_value());
  EXPECT_EQ(processes->signals, (std::vector<Signalled>{{4000, StopSignal::Terminate}}));
  EXPECT_EQ(manager.child_pid(), 4001);
}

TEST_F(OllamaManagerTest, ConcurrentCallersStartOneServer) {
  install();
  processes->on_spawn = [&](int) { endpoint.serve("0.21.0"); };
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_TRUE(manager.ensure_running().has_value()); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(processes->spawned.size(), 1u);
}

TEST(OllamaManagerStop, AStopDuringAStartCutsItShortAndStopsTheChild) {
  TempDir dir;
  LocalEndpoint endpoint;
  auto processes = std::make_shared<FakeProcessSupervisor>();
  auto clock = std::make_shared<VirtualClock>();
  OllamaManager manager(local_llm_base_dir(dir.path()), processes, clock, endpoint.base_url());
  std::filesystem::create_directories(manager.binary_path().parent_path());
  std::ofstream(manager.binary_path()) << "x";

  std::optional<AppResult<void>> started;
  std::thread starter([&] { started = manager.ensure_running(); });
  ASSERT_TRUE(eventually([&] { return clock->waiters() == 1; }));  // in its first poll
  std::thread stopper([&] { manager.stop_server(); });
  ASSERT_TRUE(eventually([&] { return manager.stop_pending(); }));
  clock->advance(500ms);
  starter.join();
  stopper.join();
  ASSERT_TRUE(started && !started->has_value());
  EXPECT_EQ(started->error().message(), "Ollamaサーバーエラー: サーバーの停止が要求されたため起動を中断しました");
  EXPECT_EQ(processes->signals, (std::vector<Signalled>{{4000, StopSignal::Terminate}}));
  EXPECT_EQ(manager.child_pid(), std::nullopt);
}

// Two managers in one process, each with its own address: each asks, starts and reports the
// server at its own address only.
TEST(OllamaManagerAddress, EachManagerReachesTheServerAtItsOwnAddress) {
  TempDir dir;
  LocalEndpoint running, silent;
  running.serve("0.21.0");
  auto processes = std::make_shared<FakeProcessSupervisor>();
  auto clock = std::make_shared<SteppingClock>();
  OllamaManager up(local_llm_base_dir(dir / "up"), processes, clock, running.base_url());
  OllamaManager down(local_llm_base_dir(dir / "down"), processes, clock, silent.base_url());
  std::filesystem::create_directories(down.binary_path().parent_path());
  std::ofstream(down.binary_path()) << "#!/bin/sh\n";
  processes->on_spawn = [&](int) { silent.serve("0.21.0"); };

  EXPECT_TRUE(up.is_server_running());
  EXPECT_FALSE(down.is_server_running());
  ASSERT_TRUE(up.ensure_running().has_value());
  EXPECT_TRUE(processes->spawned.empty());
  ASSERT_TRUE(down.ensure_running().has_value());
  ASSERT_EQ(processes->spawned.size(), 1u);
  EXPECT_EQ(processes->spawned[0].env,
            (std::vector<std::pair<std::string, std::string>>{{"OLLAMA_HOST", silent.base_url()}}));
  EXPECT_TRUE(down.is_server_running());
}

// The start-up task over a recording stand-in of the manager, its start made by the switches' job.
struct StartupServer final : LocalLlmServer {
  bool is_binary_installed() const override { return true; }
  AppResult<void> ensure_running() override {
    ++starts;
    if (fail) return std::unexpected(AppError::ollama_server("サーバーの起動がタイムアウトしました"));
    return {};
  }
  void stop_server() override { ++stops; }
  int starts = 0;
  int stops = 0;
  bool fail = false;
};

TEST(OllamaStartupTask, Paths) {
  struct Case {
    std::string name;
    bool migrate, installed;
    std::optional<std::string> download_error;  // none: the download succeeds
    bool start_fails;
    std::string version;  // empty: the version cannot be read
    int downloads, starts;
    std::vector<std::string> lines;
    bool needed_after_the_download = true;
  };
  const std::string start_warn =
      "[taliro_lib][WARN] アプリ起動時のOllamaサーバー自動起動に失敗: Ollamaサーバーエラー: "
      "サーバーの起動がタイムアウトしました";
  for (const auto& c : std::vector<Case>{
           {"fresh install", false, false, std::nullopt, false, "0.21.0", 1, 1,
            {"[taliro_lib][INFO] Ollama バイナリ未インストール。自動ダウンロードを開始します",
             "[taliro_lib][INFO] Ollama server バージョン: 0.21.0"}},
           {"migration", true, false, std::nullopt, false, "0.21.0", 1, 1,
            {"[taliro_lib][INFO] 旧 Ollama バイナリを検出。最新バージョンへ自動マイグレーションを開始します",
             "[taliro_lib][INFO] Ollama server バージョン: 0.21.0"}},
           {"installed", false, true, std::nullopt, false, "0.21.0", 0, 1,
            {"[taliro_lib][INFO] Ollama server バージョン: 0.21.0"}},
           {"failed download", false, false, "Ollamaサーバーエラー: HTTP 404", false, "0.21.0", 1, 0,
            {"[taliro_lib][INFO] Ollama バイナリ未インストール。自動ダウンロードを開始します",
             "[taliro_lib][WARN] Ollama 自動ダウンロードに失敗: Ollamaサーバーエラー: HTTP 404"}},
           {"failed migration", true, false, "Ollamaサーバーエラー: HTTP 404", false, "", 1, 0,
            {"[taliro_lib][INFO] 旧 Ollama バイナリを検出。最新バージョンへ自動マイグレーションを開始します",
             "[taliro_lib][WARN] Ollama 自動マイグレーションに失敗: Ollamaサーバーエラー: HTTP 404"}},
           {"start fails", false, true, std::nullopt, true, "", 0, 1,
            {start_warn, "[taliro_lib][WARN] Ollama server バージョン取得不可（未起動または応答不能）"}},
           // Offline translation turned off during the download: the start gives way, nothing fails.
           {"switched off meanwhile", false, false, std::nullopt, false, "0.21.0", 1, 0,
            {"[taliro_lib][INFO] Ollama バイナリ未インストール。自動ダウンロードを開始します"}, false},
       }) {
    LocalEndpoint endpoint;
    if (!c.version.empty()) endpoint.serve(c.version);
    TestApp app;
    app.store("translation_enabled", "true");
    app.store("translation_mode", R"("offline")");
    auto server = std::make_shared<StartupServer>();
    server->fail = c.start_fails;
    auto wanted = std::make_shared<LocalLlmWantedState>(server, *app.ctx.database,
                                                        [](std::function<void()> job) { job(); });
    int downloads = 0;
    log::Capture logs;
    ollama_startup_task(*wanted, endpoint.base_url(), c.migrate, c.installed, [&]() -> AppResult<void> {
      ++downloads;
      if (!c.needed_after_the_download) app.store("translation_enabled", "false");
      if (c.download_error) return std::unexpected(AppError::ollama_server("HTTP 404"));
      return {};
    });
    EXPECT_EQ(downloads, c.downloads) << c.name;
    EXPECT_EQ(server->starts, c.starts) << c.name;
    std::vector<std::string> lines;
    for (const auto& l : logs.lines())
      if (l.find("[taliro_lib][") != std::string::npos) lines.push_back(l.substr(l.find("[taliro_lib][")));
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

}  // namespace
}  // namespace orevani::test
