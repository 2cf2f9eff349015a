#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/logging.h"
#include "local_llm/internal/client.h"
#include "local_llm/local_llm.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"
#include "testing/stepping_clock.h"
#include "testing/test_app.h"
#include "testing/wait.h"

namespace orevani::test {
namespace {

using namespace std::chrono_literals;

// The local server's pull endpoint: the reply body in the given pieces, with (optionally) a hold
// after one of them until the gate opens; /api/tags lists "gemma4:e4b" from the given check on.
struct PullServer {
  struct Script {
    int status = 200;
    std::vector<std::string> chunks;
    int hold_after = -1;  // the index of the piece after which the gate is awaited
    int listed_from = 0;  // 0: never listed
  };
  PullServer() {
    server.post("/api/pull", [this](const httplib::Request&, httplib::Response& res) {
      const Script s = script();
      res.status = s.status;
      if (s.status != 200) return;
      res.set_chunked_content_provider("application/x-ndjson", [this, s](size_t, httplib::DataSink& sink) {
        for (std::size_t i = 0; i < s.chunks.size(); ++i) {
          sink.write(s.chunks[i].data(), s.chunks[i].size());
          if (static_cast<int>(i) == s.hold_after) eventually([&] { return gate.load(); }, 10s);
        }
        sink.done();
        return true;
      });
    });
    server.get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
      const int n = ++tag_checks;
      const int from = script().listed_from;
      Json models = Json::array();
      if (from > 0 && n >= from) models.push_back({{"name", "gemma4:e4b"}});
      res.set_content(Json{{"models", models}}.dump(), "application/json");
    });
    server.start();
  }
  ~PullServer() { gate = true; }
  void set(Script s) {
    std::lock_guard lock(mutex_);
    script_ = std::move(s);
    tag_checks = 0;
  }
  Script script() const {
    std::lock_guard lock(mutex_);
    return script_;
  }

  std::atomic<bool> gate{false};
  std::atomic<int> tag_checks{0};

 private:
  mutable std::mutex mutex_;
  Script script_;

 public:
  MockHttpServer server;
  std::string base_url() const { return server.base_url(); }
};

struct LocalLlmPull : ::testing::Test {
  AppResult<void> pull(std::string_view name = "gemma4:e4b") {
    return pull_model(local, site.base_url(), cancel, name, [this](const OllamaProgress& p) {
      std::lock_guard lock(mutex);
      events.push_back(to_json(p));
      if (on_progress) on_progress(p);
    }, clock);
  }
  std::vector<Json> seen() {
    std::lock_guard lock(mutex);
    return events;
  }

  PullServer site;
  FakeLocalServer local;
  std::atomic<bool> cancel{false};
  SteppingClock clock;
  std::mutex mutex;
  std::vector<Json> events;
  std::function<void(const OllamaProgress&)> on_progress;
  log::Capture logs;
};

Json progress(const char* phase, std::uint64_t done, std::uint64_t total, double pct) {
  return Json{{"phase", phase}, {"downloaded", done}, {"total", total}, {"percentage", pct}};
}

TEST_F(LocalLlmPull, ReportsLargeLayersAndStopsReadingAtSuccess) {
  // The first piece ends inside a line; the rest is sent once the line before it was handled.
  site.set({200,
            {"{\"status\":\"pulling manifest\"}\n\n   \nnot json\n{\"total\":1000001}\n{\"total\":2000000,\"comp",
             "leted\":500000}\n{\"status\":\"pulling a\",\"total\":1000000,\"completed\":5}\n"
             "{\"total\":2.5e6,\"completed\":1}\n{\"total\":-3000000}\n{\"total\":\"3000000\"}\n"
             "{\"total\":3000000,\"completed\":-1}\n{\"status\":\"success\"}\n{\"error\":\"after the end\"}\n"},
            0,
            1});
  on_progress = [&](const OllamaProgress&) { site.gate = true; };
  cancel = true;  // a cancel left from before is cleared
  ASSERT_TRUE(pull().has_value());

  const auto requests = site.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/pull");
  EXPECT_EQ(requests[0].body, R"({"name":"gemma4:e4b","stream":true})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Layers of 1,000,000 bytes or less and sizes that are not whole non-negative numbers stay quiet.
  EXPECT_EQ(seen(), (std::vector<Json>{progress("model", 0, 1000001, 0.0), progress("model", 500000, 2000000, 25.0),
                                       progress("model", 0, 3000000, 0.0), progress("complete", 0, 0, 100.0)}));
  EXPECT_EQ(local.starts.load(), 1);
  EXPECT_TRUE(logs.contains("モデル gemma4:e4b のpull完了、レジストリ登録を待機中..."));
  EXPECT_TRUE(logs.contains("モデル gemma4:e4b が利用可能になりました (1回目)"));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(LocalLlmPull, TheRegistryWaitRunsOnTheClock) {
  struct Case {
    int listed_from;
    std::size_t sleeps;
    std::string log;
  };
  const std::vector<Case> cases = {
      {3, 2, "[INFO] モデル gemma4 が利用可能になりました (3回目)"},
      {0, 15, "[WARN] モデル gemma4 はpull完了したがレジストリ確認がタイムアウト"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    site.set({200, {"{\"status\":\"success\"}\n"}, -1, c.listed_from});
    const auto before = clock.sleeps().size();
    // A name without a tag finds the listed "gemma4:e4b".
    ASSERT_TRUE(pull("gemma4").has_value());
    EXPECT_EQ(clock.sleeps().size() - before, c.sleeps);
    for (auto i = before; i < clock.sleeps().size(); ++i) EXPECT_EQ(clock.sleeps()[i], 1s);
    EXPECT_EQ(site.tag_checks.load(), c.listed_from ? c.listed_from : 15);
    EXPECT_TRUE(logs.contains(c.log));
  }
}

TEST_F(LocalLlmPull, FailuresKeepTheServersWords) {
  struct Case {
    const char* what;
    int status;
    std::vector<std::string> chunks;
    int listed_from;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"an error string", 200, {"{\"status\":\"pulling\"}\n{\"error\":\"pull model manifest: file does not exist\"}\n"}, 0,
       "Ollamaモデルエラー: モデルpullエラー: \"pull model manifest: file does not exist\""},
      {"a null error", 200, {"{\"error\":null}\n"}, 0, "Ollamaモデルエラー: モデルpullエラー: null"},
      {"an error with a broken byte", 200, {"{\"error\":\"bad \xff byte\"}\n"}, 0,
       "Ollamaモデルエラー: モデルpullエラー: \"bad \xEF\xBF\xBD byte\""},
      {"an object error", 200, {"{\"error\":{\"code\":7}}\n"}, 0, "Ollamaモデルエラー: モデルpullエラー: {\"code\":7}"},
      {"a 404 with an empty body", 404, {}, 0, "Ollamaモデルエラー: モデルpullエラー: "},
      {"an end without success, not listed", 200, {"{\"status\":\"pulling\"}\n{\"status\":\"success\"}"}, 0,
       "Ollamaモデルエラー: モデルのpullに失敗しました"},
      {"an end without success, listed", 200, {"{\"status\":\"pulling\"}\n"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    site.set({c.status, c.chunks, -1, c.listed_from});
    auto r = pull();
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value());
      EXPECT_TRUE(logs.contains("モデル gemma4:e4b のpullが完了しました"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_TRUE(seen().empty());  // no "complete" without a success line
  }
}

// The body of a refused pull is kept only as far as an error text could quote it: one that never
// ends stops the request instead of filling the memory until the pull's time limit.
TEST(LocalLlmPullRefused, AnEndlessErrorBodyEndsThePull) {
  std::atomic<bool> over{false};
  MockHttpServer server;
  server.post("/api/pull", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
      const std::string piece(64 * 1024, 'x');
      return !over.load() && sink.write(piece.data(), piece.size());
    });
  });
  server.start();
  FakeLocalServer local;
  std::atomic<bool> cancel{false};
  SteppingClock clock;
  struct Over {
    std::atomic<bool>& over;
    ~Over() { over = true; }
  };
  std::future<AppResult<void>> pulled;
  Over let_go{over};  // goes before the future is waited for
  pulled = std::async(std::launch::async,
                      [&] { return pull_model(local, server.base_url(), cancel, "gemma4:e4b", nullptr, clock); });
  ASSERT_EQ(pulled.wait_for(10s), std::future_status::ready) << "the error body was read on";
  auto r = pulled.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Ollamaモデルエラー: モデルpullエラー: ");
}

TEST_F(LocalLlmPull, AFailedStartIsPassedOnWithoutARequest) {
  local.start_error = AppError::ollama_server("Ollamaバイナリがインストールされていません");
  auto r = pull();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Ollamaサーバーエラー: Ollamaバイナリがインストールされていません");
  EXPECT_TRUE(site.server.requests().empty());
}

TEST_F(LocalLlmPull, ACancelStopsTheStreamEvenWhileItIsSilent) {
  site.set({200, {"{\"total\":2000000,\"completed\":1000}\n"}, 0, 0});
  on_progress = [&](const OllamaProgress&) { cancel = true; };
  auto fut = std::async(std::launch::async, [&] { return pull(); });
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Ollamaモデルエラー: キャンセルされました");
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_EQ(site.tag_checks.load(), 0);
}

TEST_F(LocalLlmPull, ATransportFailureBeforeTheReply) {
  site.server.stop();
  auto r = pull();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Ollamaモデルエラー: モデルpullリクエスト失敗: ")) << r.error().message();
}

}  // namespace
}  // namespace orevani::test
