#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cloud/internal/request.h"
#include "cloud/cloud.h"
#include "testing/mock_http_server.h"

namespace orevani {
namespace {

using cloud::sanitize_error_body;

TEST(SanitizeErrorBody, CutsAtACharacterBoundaryThenMasksKeys) {
  const std::string a200(200, 'a');
  const std::string kana(67, 'x');  // 67 bytes, then three-byte characters across byte 200
  std::string japanese = kana;
  for (int i = 0; i < 60; ++i) japanese += "あ";
  const std::string long_key_tail = std::string(195, 'b') + "sk-abcdefghij and more";
  struct Case {
    std::string body;
    std::string prefix;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(250, 'a'), "sk-", a200 + "...(truncated)"},
      {a200, "sk-", a200},
      {japanese, "sk-", japanese.substr(0, 67 + 3 * 44) + "...(truncated)"},  // 199 bytes kept
      {R"({"key":"sk-abc123"} tail)", "sk-", R"({"key":"sk-****"} tail)"},
      {"sk- next", "sk-", "sk-**** next"},
      {"a sk-one,b sk-two'c", "sk-", "a sk-****,b sk-****'c"},
      {"key sk-x\u3000after", "sk-", "key sk-****\u3000after"},  // ideographic space ends a key
      {long_key_tail, "sk-", std::string(195, 'b') + "sk-****"},  // the key runs into the suffix
      {std::string(197, 'c') + "sk-abcdef", "sk-", std::string(197, 'c') + "sk-****"},
      {std::string(199, 'c') + "sk-abc", "sk-", std::string(199, 'c') + "s...(truncated)"},  // cut prefix
      {R"(API key not valid: AIzaSy-12 "x")", "AIza", R"(API key not valid: AIza**** "x")"},
      {"not text \xff\xfe", "sk-", ""},
      {"", "sk-", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_error_body(c.body, c.prefix), c.expected) << c.body;
}

TEST(SanitizeErrorBody, TheLiteralKeySentIsMaskedWhateverItsForm) {
  EXPECT_EQ(sanitize_error_body("bad key proj_ABCDEFGH12 here", "sk-", "proj_ABCDEFGH12"), "bad key **** here");
  EXPECT_EQ(sanitize_error_body("k=sk-ABCDEFGH12 x", "sk-", "sk-ABCDEFGH12"), "k=sk-**** x");
  // Masked before the cut, so no part of it survives at the end either.
  const std::string key = "zzzzzzzzzzzzzzzzzzzz";
  const std::string body = std::string(190, '.') + key;
  EXPECT_EQ(sanitize_error_body(body, "sk-", key), std::string(190, '.') + "****");
}

TEST(CloudRequest, WholeRequestUnlimitedButStallsAndConnectsBounded) {
  const auto r = cloud::request("POST", "http://127.0.0.1:1/x");
  EXPECT_EQ(r.total_timeout.count(), 0);
  EXPECT_GT(r.low_speed_time.count(), 0);
  EXPECT_GT(r.low_speed_bytes, 0);
  EXPECT_GT(r.connect_timeout.count(), 0);
  EXPECT_GT(r.max_body_bytes, 0u);
}

TEST(CloudRequest, AStalledReplyIsANetworkError) {
  test::MockHttpServer server;
  server.post("/stall", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    res.status = 200;
  });
  server.start();
  auto req = cloud::request("POST", server.base_url() + "/stall");
  req.low_speed_time = std::chrono::seconds(1);  // the stall limit, shortened for the test
  auto r = http::send(req);
  ASSERT_FALSE(r.has_value());
  auto net = cloud::network_error(r.error());
  ASSERT_TRUE(net.has_value()) << r.error().message;
  EXPECT_TRUE(net->message().starts_with("ネットワークエラー: ネットワーク接続エラー: ")) << net->message();
}

TEST(CloudRequest, TheAnswerIsBoundOnceTheRequestIsSent) {
  EXPECT_EQ(cloud::kReplyTimeout, std::chrono::seconds(120));
  EXPECT_EQ(cloud::request("POST", "http://127.0.0.1:1/x").reply_timeout, std::chrono::seconds(120));
}

TEST(CloudRequest, AServiceThatAnswersAByteAtATimeIsANetworkErrorAtTheReplyLimit) {
  // About ten seconds of answer, a byte every 50 ms: never a stall.
  auto drip = [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 200) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return sink.write(" ", 1);
    });
  };
  test::MockHttpServer server;
  server.post("/v1/audio/transcriptions", drip);
  server.post("/v1/chat/completions", drip);
  server.post(R"(/v1beta/models/.*)", drip);
  server.start();
  const cloud::Config config{
      .openai = server.base_url(), .gemini = server.base_url(), .reply_timeout = std::chrono::milliseconds(500)};

  const std::vector<std::string> rules = {"丁寧に"};
  const std::pair<const char*, std::function<AppResult<std::string>()>> uses[] = {
      {"transcribe",
       [&] {
         return openai::openai_transcribe(config, "sk-k", "whisper-1", "ja", std::string(64 * 1024, 'w'), {}, {});
       }},
      {"format", [&] { return openai::openai_format(config, "sk-k", "gpt-4o-mini", rules, "text"); }},
      {"translate",
       [&] { return openai::openai_translate(config, "sk-k", "gpt-4o-mini", "text", "Japanese", "English", {}); }},
      {"gemini format", [&] { return gemini::gemini_format(config, "AIzaK", "gemini-2.5-flash", rules, "text"); }},
  };
  for (const auto& [name, call] : uses) {
    const auto start = std::chrono::steady_clock::now();
    auto r = call();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value()) << name << ": the whole drip arrived";
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network) << name;
    EXPECT_TRUE(r.error().message().starts_with("ネットワークエラー: ネットワーク接続エラー: ")) << r.error().message();
    EXPECT_LT(took, std::chrono::seconds(5)) << name;
  }
}

// Two configurations in one process, used at the same time: each call goes to the hosts of the
// configuration it is given and nowhere else.
TEST(CloudRequest, EachCallReachesTheHostsOfItsOwnConfiguration) {
  struct Service {
    explicit Service(std::string name) : name(std::move(name)) {
      server.post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(Json{{"choices", {{{"message", {{"content", "openai " + this->name}}}}}}}.dump(),
                        "application/json");
      });
      server.post(R"(/v1beta/models/.*)", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(Json{{"candidates", {{{"content", {{"parts", {{{"text", "gemini " + this->name}}}}}}}}}}.dump(),
                        "application/json");
      });
      server.start();
    }
    std::string name;
    test::MockHttpServer server;
  };
  Service a("a"), b("b");
  const std::vector<std::string> rules = {"丁寧に"};
  const auto use = [&](const Service& service) {
    const cloud::Config config{.openai = service.server.base_url(), .gemini = service.server.base_url()};
    std::vector<std::string> answers;
    for (int i = 0; i < 5; ++i) {
      answers.push_back(openai::openai_format(config, "sk-k", "gpt-4o-mini", rules, "text").value_or("failed"));
      answers.push_back(gemini::gemini_format(config, "AIzaK", "gemini-2.5-flash", rules, "text").value_or("failed"));
    }
    return answers;
  };
  std::vector<std::string> from_a, from_b;
  std::thread other([&] { from_b = use(b); });
  from_a = use(a);
  other.join();
  for (const auto& [service, answers] : {std::pair{&a, &from_a}, std::pair{&b, &from_b}}) {
    ASSERT_EQ(answers->size(), 10u);
    for (std::size_t i = 0; i < answers->size(); ++i)
      EXPECT_EQ((*answers)[i], (i % 2 ? "gemini " : "openai ") + service->name) << i;
    EXPECT_EQ(service->server.requests().size(), 10u) << service->name;
  }
}

}  // namespace
}  // namespace orevani
