#include <gtest/gtest.h>

#include "core/logging.h"
#include "local_llm/internal/client.h"
#include "local_llm/local_llm.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"
#include "testing/scripted_chat_server.h"
#include "testing/stepping_clock.h"

namespace orevani::test {
namespace {

// A local server with a model list, a version and one chat answer.
struct LocalServerStub {
  LocalServerStub(std::vector<std::string> models, std::optional<std::string> version, int chat_status,
                  std::string chat_body)
      : models(std::move(models)), version(std::move(version)) {
    server.get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
      Json list = Json::array();
      for (const auto& m : this->models) list.push_back({{"name", m}});
      res.set_content(Json{{"models", list}}.dump(), "application/json");
    });
    server.get("/api/version", [this](const httplib::Request&, httplib::Response& res) {
      if (!this->version) res.status = 404;
      else res.set_content(Json{{"version", *this->version}}.dump(), "application/json");
    });
    server.post("/api/chat", [this, chat_status, chat_body](const httplib::Request&, httplib::Response& res) {
      ++chats;
      res.status = chat_status;
      res.set_content(chat_body, "application/json");
    });
    server.start();
  }
  std::vector<std::string> models;
  std::optional<std::string> version;
  std::atomic<int> chats{0};
  MockHttpServer server;
  std::string base_url() const { return server.base_url(); }
};

OfflineFormatRequest request(std::string model) {
  return {"えーと今日は晴れ", std::move(model), {"フィラーを除く"}, "chat", 1, 0};
}

TEST(FormatOffline, FormatsWhenServerAndModelAreThere) {
  LocalServerStub stub({"gemma4:e4b"}, "0.21.0", 200, chat_answer("今日は晴れ。"));
  SteppingClock clock;
  log::Capture logs;
  EXPECT_EQ(format_offline(stub.base_url(), request("gemma4"), clock), "今日は晴れ。");
  EXPECT_TRUE(logs.contains(R"([format-offline-diag] server_version=Some("0.21.0"), model_available(gemma4)=true)"));
  EXPECT_TRUE(logs.contains("オフラインLLMフォーマット適用完了"));
  EXPECT_FALSE(logs.contains("古い"));
}

TEST(FormatOffline, EveryFailureKeepsTheText) {
  struct Case {
    std::string name;
    std::vector<std::string> rules;
    bool server_up;
    std::vector<std::string> models;
    int chat_status;
    std::string chat_body;
    int chats;
    std::string log;
  };
  for (const auto& c : std::vector<Case>{
           {"no rules", {}, true, {"llama3"}, 200, chat_answer("x"), 0,
            "[format-offline-skipped] ルール・カテゴリ指示・辞書エントリがすべて空のため、LLM 整形を行わず原文を返します "
            "(category=Some(\"chat\"), global=1, dict=0)"},
           {"server down", {"r"}, false, {"llama3"}, 200, chat_answer("x"), 0,
            "[ERROR] Ollamaサーバー未起動のため整形できません。原文を返します。"},
           {"model missing", {"r"}, true, {"llama3:8b"}, 200, chat_answer("x"), 0,
            "[ERROR] モデル 'llama3:8b-instruct' が Ollama に未インストールです。`ollama pull llama3:8b-instruct` "
            "で取得してください。原文を返します。"},
           {"chat error", {"r"}, true, {"llama3:8b-instruct"}, 404, "missing", 1,
            "[WARN] オフラインLLMフォーマット失敗→原文フォールバック (model=llama3:8b-instruct, 入力長=24, ルール数=1, "
            "理由=翻訳エラー: Ollama Chat API エラー (HTTP 404 Not Found): missing)"},
           {"not JSON", {"r"}, true, {"llama3:8b-instruct"}, 200, "<html>", 1, "理由=翻訳エラー: レスポンスのパースに失敗: "},
       }) {
    LocalServerStub stub(c.models, "0.21.0", c.chat_status, c.chat_body);
    if (!c.server_up) stub.server.stop();
    SteppingClock clock;
    log::Capture logs;
    auto r = request("llama3:8b-instruct");
    r.rules = c.rules;
    EXPECT_EQ(format_offline(stub.base_url(), r, clock), "えーと今日は晴れ") << c.name;
    EXPECT_EQ(stub.chats.load(), c.chats) << c.name;
    EXPECT_TRUE(logs.contains(c.log)) << c.name;
  }
}

TEST(FormatOffline, OldServerWarningForGemma4Only) {
  struct Case {
    std::string model;
    std::optional<std::string> version;
    bool warned;
  };
  for (const auto& c : std::vector<Case>{{"gemma4:e4b", "0.18.3", true},
                                         {"gemma4:e4b", "0.19.0", false},
                                         {"gemma4:e4b", "1.2", false},
                                         {"gemma4:e4b", std::nullopt, false},
                                         {"gemma3:4b", "0.18.3", false}}) {
    LocalServerStub stub({c.model}, c.version, 200, chat_answer("ok"));
    SteppingClock clock;
    log::Capture logs;
    EXPECT_EQ(format_offline(stub.base_url(), request(c.model), clock), "ok");
    EXPECT_EQ(logs.contains("Ollamaサーバーが古い (version=0.18.3) ため Gemma 4 が正しく動作しません。"), c.warned)
        << c.model << " " << c.version.value_or("none");
    EXPECT_EQ(stub.chats.load(), 1);
  }
  for (auto v : {"0.18.3", "0", "x.y", "0.+5", "+0.1", "0.19-rc"}) EXPECT_TRUE(formatter_sees_old_server(v)) << v;
  for (auto v : {"0.19.0", "1.2", "+1.0", "x.19"}) EXPECT_FALSE(formatter_sees_old_server(v)) << v;
}

TEST(ModelAvailability, NameWithOrWithoutTag) {
  LocalServerStub stub({"translategemma:latest", "gemma4:e4b"}, "0.21.0", 200, "");
  EXPECT_TRUE(local_llm::is_model_available(stub.base_url(), "translategemma").value());
  EXPECT_TRUE(local_llm::is_model_available(stub.base_url(), "translategemma:latest").value());
  EXPECT_FALSE(local_llm::is_model_available(stub.base_url(), "translategemma:2b").value());
  EXPECT_FALSE(local_llm::is_model_available(stub.base_url(), "gemma4:e2b").value());
  stub.server.stop();
  auto down = local_llm::is_model_available(stub.base_url(), "gemma4");
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().kind(), AppError::Kind::OllamaServer);
}

struct ScriptedLocalServer final : LocalLlmServer {
  bool is_binary_installed() const override { return true; }
  AppResult<void> ensure_running() override {
    ++starts;
    if (fail) return std::unexpected(AppError::ollama_server("Ollamaバイナリがインストールされていません"));
    return {};
  }
  void stop_server() override {}
  int starts = 0;
  bool fail = false;
};

TEST(TranslateWithLocalServer, StartsTheServerFirst) {
  ScriptedChatServer chat({{200, chat_answer("Good morning")}});
  SteppingClock clock;
  ScriptedLocalServer server;
  auto ok =
      translate_with_local_server(server, chat.base_url(), "おはよう", "Japanese", "English", "gemma4:e4b", {}, clock);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(*ok, "Good morning");
  EXPECT_EQ(server.starts, 1);

  server.fail = true;
  auto failed =
      translate_with_local_server(server, chat.base_url(), "おはよう", "Japanese", "English", "gemma4:e4b", {}, clock);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Ollamaサーバーエラー: Ollamaバイナリがインストールされていません");
  EXPECT_EQ(chat.bodies().size(), 1u);
}

}  // namespace
}  // namespace orevani::test
