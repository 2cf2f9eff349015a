/*
 * Runs the local LLM commands on an OllamaManager whose surroundings are replaced: a process
 * supervisor that records what is spawned, a stepping clock, and a loopback endpoint for the alive
 * check, the model list and pulls. The fixture hands clock and manager to the app context before
 * each test. A test then sets the scene by writing a binary, storing model names or switching the
 * endpoint off. Outcomes are read from the command's answer, the requests received, the progress
 * events and the recorded processes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/logging.h"
#include "local_llm/internal/client.h"
#include "local_llm/local_llm.h"
#include "services/settings_service.h"
#include "testing/fake_process_supervisor.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"
#include "testing/release_site.h"
#include "testing/stepping_clock.h"
#include "testing/test_app.h"

namespace orevani::test {
namespace {

// The local server's address: the alive check and the model list.
struct LocalEndpoint {
  LocalEndpoint() {
    // The flag is read at each request, so a test can take the server down midway. Only this route
    // turns to 503; the version and pull routes keep answering.
    server.get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
      if (!up) {
        res.status = 503;
        return;
      }
      res.set_content(R"({"models":[{"name":"translategemma:latest"},{"name":"gemma4:e2b"}]})", "application/json");
    });
    server.get("/api/version", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"0.21.0"})", "application/json");
    });
    server.post("/api/pull", [](const httplib::Request&, httplib::Response& res) {
      // A single NDJSON line with status success is enough for the pull to finish.
      res.set_content("{\"status\":\"success\"}\n", "application/x-ndjson");
    });
    server.start();
  }
  // Atomic because the test writes it while the server's handlers read it. Declared before the
  // server, it is destroyed after it.
  std::atomic<bool> up{true};
  MockHttpServer server;
  std::string base_url() const { return server.base_url(); }
};

struct LocalLlmCommands : ::testing::Test {
  LocalLlmCommands() {
    app.ctx.clock = clock;
    app.ctx.local_server = manager;
  }
  // A file at the binary's path is enough to count as installed. Its content does not matter here,
  // since the supervisor is a fake.
  void install() {
    std::filesystem::create_directories(manager->binary_path().parent_path());
    std::ofstream(manager->binary_path()) << "#!/bin/sh\n";
  }
  // Takes JSON text, so a model name needs its own quotes. A failed ASSERT leaves only this
  // helper, and the calling test carries on.
  void store(const char* key, const char* json) {
    auto guard = app.lock();
    ASSERT_TRUE(settings::save_setting(guard.conn(), key, json).has_value());
  }

  TestApp app;
  LocalEndpoint endpoint;
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  std::shared_ptr<FakeProcessSupervisor> processes = std::make_shared<FakeProcessSupervisor>();
  // Members are initialised in declaration order, so app, endpoint, clock and processes must stay
  // above this one.
  std::shared_ptr<OllamaManager> manager =
      std::make_shared<OllamaManager>(app.dir / "ollama", processes, clock, endpoint.base_url());
};

TEST_F(LocalLlmCommands, StatusAsksNothingWhileNothingIsInstalled) {
  auto r = app.call("ollama_get_status");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dump(),
            R"({"binaryInstalled":false,"serverRunning":false,"modelAvailable":false,"currentModel":"translategemma",)"
            R"("formattingModelAvailable":false})");
  EXPECT_TRUE(endpoint.server.requests().empty());
}

TEST_F(LocalLlmCommands, StatusReadsTheModelsFromTheSettings) {
  install();
  struct Case {
    const char* what;
    const char* translation;  // stored JSON text, or null for none
    const char* formatting;
    bool up;
    std::string json;
  };
  // A name without a tag matches a listed one with it: translategemma is found as
  // translategemma:latest. The stored 42 is no string, so the default name applies. With the
  // server down, even a stored gemma4:e2b counts as unavailable.
  const std::vector<Case> cases = {
      {"defaults, translation model listed under a tag", nullptr, nullptr, true,
       R"({"binaryInstalled":true,"serverRunning":true,"modelAvailable":true,"currentModel":"translategemma",)"
       R"("formattingModelAvailable":false})"},
      {"stored names", R"("custom:7b")", R"("gemma4:e2b")", true,
       R"({"binaryInstalled":true,"serverRunning":true,"modelAvailable":false,"currentModel":"custom:7b",)"
       R"("formattingModelAvailable":true})"},
      {"a stored value that is not a string", "42", R"("gemma4:e2b")", true,
       R"({"binaryInstalled":true,"serverRunning":true,"modelAvailable":true,"currentModel":"translategemma",)"
       R"("formattingModelAvailable":true})"},
      {"server down", nullptr, R"("gemma4:e2b")", false,
       R"({"binaryInstalled":true,"serverRunning":false,"modelAvailable":false,"currentModel":"translategemma",)"
       R"("formattingModelAvailable":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Both model rows are removed, or names from the previous case would hide the defaults. The
      // block ends the lock before store() takes it again.
      auto guard = app.lock();
      ASSERT_TRUE(guard->exec("DELETE FROM settings WHERE key LIKE 'offline_%_model'").has_value());
    }
    if (c.translation) store("offline_translation_model", c.translation);
    if (c.formatting) store("offline_output_rules_model", c.formatting);
    endpoint.up = c.up;
    // The endpoint's list grows over all cases, so only the difference belongs to this one.
    const auto before = endpoint.server.requests().size();
    auto r = app.call("ollama_get_status");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->dump(), c.json);
    // One alive check, and one list per model only while the server answers.
    EXPECT_EQ(endpoint.server.requests().size() - before, c.up ? 3u : 1u);
  }
}

TEST_F(LocalLlmCommands, DownloadInstallsThenStartsAndReportsEachPhase) {
  ReleaseSite site(archive_bytes(release_entries()));
  app.ctx.config.local_llm.release = site.release();
  endpoint.up = false;  // the server never answers: the start fails, the install stands
  log::Capture logs;

  auto r = app.call("ollama_download_binary");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(manager->is_binary_installed());

  std::vector<std::string> phases;
  // Repeated events of one phase are folded into one, so the check depends on the order of phases
  // and not on how many events each sends.
  for (const auto& p : app.events->payloads("ollama-progress"))
    if (phases.empty() || phases.back() != p["phase"]) phases.push_back(p["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"binary", "extracting", "starting", "complete"}));
  const auto all = app.events->payloads("ollama-progress");
  // The last event is complete at 100 percent although the start failed, because the install
  // itself succeeded.
  EXPECT_EQ(all.back().dump(), R"({"phase":"complete","downloaded":0,"total":0,"percentage":100.0})");
  EXPECT_EQ(all[all.size() - 2].dump(), R"({"phase":"starting","downloaded":0,"total":0,"percentage":0.0})");
  // One recorded process shows that the start was attempted; its failure appears only as a warning
  // in the log.
  ASSERT_EQ(processes->spawned.size(), 1u);
  EXPECT_EQ(processes->spawned[0].program, manager->binary_path());
  EXPECT_TRUE(logs.contains("[taliro_lib::commands::ollama_commands][WARN] ダウンロード後のOllamaサーバー自動起動に失敗: "
                            "Ollamaサーバーエラー: サーバーの起動がタイムアウトしました"));
}

TEST_F(LocalLlmCommands, AFailedDownloadAnswersItsTextAndEmitsNothing) {
  ReleaseSite site(archive_bytes(release_entries()));
  site.missing = true;
  app.ctx.config.local_llm.release = site.release(sha256_hex(site.archive()));
  auto r = app.call("ollama_download_binary");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Ollamaサーバーエラー: ダウンロードエラー: HTTP 404 Not Found");
  // The 404 arrives before any progress is reported, and nothing is started afterwards.
  EXPECT_TRUE(app.events->payloads("ollama-progress").empty());
  EXPECT_TRUE(processes->spawned.empty());
}

TEST_F(LocalLlmCommands, PullTakesTheModelNameAndCancelSetsTheSharedFlag) {
  install();
  auto r = app.call("ollama_pull_model", Json{{"modelName", "translategemma"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // Kept in a local so that begin, end and the found position refer to the same container.
  const auto requests = endpoint.server.requests();
  const auto pull = std::find_if(requests.begin(), requests.end(), [](auto& q) { return q.path == "/api/pull"; });
  ASSERT_NE(pull, requests.end());
  // The command's modelName argument becomes name in the request body.
  EXPECT_EQ(pull->body, R"({"name":"translategemma","stream":true})");
  EXPECT_EQ(app.events->payloads("ollama-progress").back()["phase"], "complete");

  // A finished pull leaves the flag down. Cancelling then raises it even though no operation is
  // running.
  EXPECT_FALSE(manager->cancel_flag()->load());
  ASSERT_TRUE(app.call("ollama_cancel_operation").has_value());
  EXPECT_TRUE(manager->cancel_flag()->load());
}

}  // namespace
}  // namespace orevani::test
