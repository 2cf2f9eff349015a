/*
 * Runs the API key commands of two services against an in-memory secret store and a loopback HTTP
 * server. KeyApp supplies the store, and a test that validates keys must first call use_services
 * to point the checks at its server. The two Service constants let the same steps run for both
 * services with their own command names, prefixes and texts. Keys are followed from saving through
 * masked reading to deletion, along with what must not happen: a refused key replacing the old
 * one, or a full key showing up in a log line or an answer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/environment.h"
#include "cloud/cloud.h"
#include "core/logging.h"
#include "services/api_keys.h"
#include "testing/in_memory_secret_store.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

struct KeyApp : test::TestApp {
  KeyApp() {
    store = std::make_shared<platform::InMemorySecretStore>();
    ctx.secrets = store;
  }
  // The key checks go to these hosts, read from the variables the way the start reads them.
  void use_services(const std::string& openai_url, const std::string& gemini_url) {
    // This replaces the whole config, so other config changes must come after it. The lookup
    // compares names by content and answers nullopt for the rest, which leaves those variables
    // unset.
    ctx.config = read_environment([&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == openai::kBaseUrlEnv) return openai_url;
      if (std::string_view(name) == gemini::kBaseUrlEnv) return gemini_url;
      return std::nullopt;
    });
  }
  // The same object as ctx.secrets, kept under its concrete type so that tests can count entries
  // and set fail_with.
  std::shared_ptr<platform::InMemorySecretStore> store;
};

// What differs between the two services. The prefix is the fixed text shown before the mask, not
// something read from the key, and delete_failed ends with the separator that precedes the store's
// own text.
struct Service {
  const char* set;
  const char* exists;
  const char* get;
  const char* remove;
  const char* prefix;
  const char* delete_failed;
  const char* saved_log;
  const char* deleted_log;
};
const Service kOpenAi{"set_api_key",        "get_api_key_exists", "get_api_key", "delete_api_key", "sk-",
                      "APIキーの削除に失敗: ", "APIキーをキーチェーンに保存しました", "APIキーをキーチェーンから削除しました"};
const Service kGemini{"set_gemini_api_key",
                      "get_gemini_api_key_exists",
                      "get_gemini_api_key",
                      "delete_gemini_api_key",
                      "AIza",
                      "Gemini APIキーの削除に失敗: ",
                      "Gemini APIキーをキーチェーンに保存しました",
                      "Gemini APIキーをキーチェーンから削除しました"};

// Both key-check endpoints on one loopback server answering `status`.
struct KeyCheckServer {
  // The status is captured by value because the handlers run after this parameter is gone. Both
  // routes are registered before the server starts.
  explicit KeyCheckServer(int status) {
    server.get("/v1/models", [status](const httplib::Request&, httplib::Response& res) { res.status = status; });
    server.get("/v1beta/models", [status](const httplib::Request&, httplib::Response& res) { res.status = status; });
    server.start();
  }
  test::MockHttpServer server;
};

TEST(KeyCommands, StoreReadMaskedDelete) {
  for (const Service& s : {kOpenAi, kGemini}) {
    // A new app for each service, so the first checks see an empty store.
    KeyApp app;
    log::Capture logs;
    // A missing key is a plain false for the exists command but an error for reading and deleting.
    EXPECT_EQ(*app.call(s.exists), false);
    EXPECT_EQ(app.call(s.get).error(), "APIキーが未設定です");
    EXPECT_EQ(app.call(s.remove).error(),
              std::string("APIエラー: ") + s.delete_failed + "no matching entry found in secure storage");

    // The key lacks the service's prefix and is still accepted; saving does not require one.
    ASSERT_TRUE(app.call(s.set, {{"key", "first-key-1111"}}));
    EXPECT_TRUE(logs.contains(std::string("[INFO] ") + s.saved_log));
    ASSERT_TRUE(app.call(s.set, {{"key", "second-key-2222"}}));  // replaces
    EXPECT_EQ(*app.call(s.exists), true);
    EXPECT_EQ(*app.call(s.get), std::string(s.prefix) + "****2222");
    // The second save replaced the first entry instead of adding another.
    EXPECT_EQ(app.store->size(), 1u);

    auto removed = app.call(s.remove);
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(removed->is_null());
    EXPECT_TRUE(logs.contains(std::string("[INFO] ") + s.deleted_log));
    EXPECT_EQ(*app.call(s.exists), false);
  }
}

TEST(KeyCommands, MaskShowsOnlyTheLastFourCharactersOfLongerKeys) {
  struct Case {
    std::string key, masked;
  };
  // The shown prefix belongs to the command, so a key starting with AIza still reads as sk-. The
  // tail counts characters, not bytes: the seven-character Japanese key shows its last four. Five
  // characters is the shortest key that shows a tail.
  for (const Case& c : {Case{"sk-proj-abcdefgh", "sk-****efgh"}, Case{"AIzaXYZ12345", "sk-****2345"},
                        Case{"12345", "sk-****2345"}, Case{"キーの末尾です", "sk-****末尾です"},
                        // Short keys would show whole: nothing of them is shown.
                        Case{"abcd", "sk-****"}, Case{"abc", "sk-****"}, Case{"", "sk-****"}}) {
    KeyApp app;
    ASSERT_TRUE(app.call("set_api_key", {{"key", c.key}}));
    EXPECT_EQ(*app.call("get_api_key"), c.masked) << c.key;
  }
}

TEST(KeyCommands, KeysAreIndependentAndStoredUnchanged) {
  KeyApp app;
  // The surrounding spaces must survive, since the key is stored without trimming.
  ASSERT_TRUE(app.call("set_api_key", {{"key", "  sk-spaced  "}}));
  ASSERT_TRUE(app.call("set_gemini_api_key", {{"key", "AIza-gemini"}}));
  EXPECT_EQ(*read_openai_api_key(app.store.get()), "  sk-spaced  ");
  EXPECT_EQ(*read_gemini_api_key(app.store.get()), "AIza-gemini");
  ASSERT_TRUE(app.call("delete_api_key"));
  EXPECT_EQ(read_openai_api_key(app.store.get()).error(), AppError::api_key_not_set());
  EXPECT_EQ(*app.call("get_gemini_api_key_exists"), true);
}

TEST(KeyCommands, StoreFailuresCarryTheStoreText) {
  KeyApp app;
  // From here on the store's operations fail with this text.
  app.store->fail_with = "collection is locked";
  EXPECT_EQ(app.call("set_api_key", {{"key", "k"}}).error(), "APIエラー: APIキーの保存に失敗: collection is locked");
  EXPECT_EQ(app.call("set_gemini_api_key", {{"key", "k"}}).error(),
            "APIエラー: Gemini APIキーの保存に失敗: collection is locked");
  EXPECT_EQ(app.call("delete_gemini_api_key").error(), "APIエラー: Gemini APIキーの削除に失敗: collection is locked");
  // A failed read is reported as an unset key, so the store's text appears for saving and deleting
  // but not here.
  EXPECT_EQ(app.call("get_api_key").error(), "APIキーが未設定です");
  EXPECT_EQ(*app.call("get_api_key_exists"), false);

  test::TestApp without_store;  // the setup made none: the entry cannot be created
  const std::string no_entry = "APIエラー: キーチェーンエントリの作成に失敗: secret store is not available";
  EXPECT_EQ(without_store.call("set_api_key", {{"key", "k"}}).error(), no_entry);
  EXPECT_EQ(without_store.call("get_gemini_api_key").error(), no_entry);
  EXPECT_EQ(without_store.call("delete_api_key").error(), no_entry);
  // The exists command has no error for a missing store either; it answers false where reading
  // reports one.
  EXPECT_EQ(*without_store.call("get_gemini_api_key_exists"), false);
}

TEST(KeyCommands, KeyWithControlCharactersIsRefusedAndTheOldKeyKept) {
  using namespace std::string_literals;
  for (const Service& s : {kOpenAi, kGemini}) {
    KeyApp app;
    ASSERT_TRUE(app.call(s.set, {{"key", "old-key-1234"}}));
    // The s suffix keeps the length, so the NUL bytes stay inside the strings; a plain literal
    // would be cut at the first one. The list covers NUL, line feed, tab and both edges of the
    // ASCII control range, 0x1f and 0x7f.
    for (const std::string& key : {"sk-abc\0def"s, "\0"s, "sk-abc\n"s, "sk\tabc"s, "sk-\x1f"s, "sk-\x7f"s}) {
      auto r = app.call(s.set, {{"key", key}});
      ASSERT_FALSE(r.has_value()) << testing::PrintToString(key);
      EXPECT_TRUE(r.error().starts_with("APIエラー: ")) << r.error();
      EXPECT_NE(r.error().find(kControlCharText), std::string::npos) << r.error();
      // Read after each refusal, so a key that slipped through would be noticed at once.
      EXPECT_EQ(*app.call(s.get), std::string(s.prefix) + "****1234");
    }
  }
}

TEST(KeyCommands, AKeyOverFourKibibytesIsRefusedUnsentAndTheOldKeyKept) {
  // One server serves both services, so the request count at the end covers the whole test.
  KeyCheckServer keys(200);
  auto& server = keys.server;
  struct Use {
    const Service& service;
    const char* validate;
  };
  for (const Use& use : {Use{kOpenAi, "validate_api_key"}, Use{kGemini, "validate_gemini_api_key"}}) {
    const Service& s = use.service;
    KeyApp app;
    app.use_services(server.base_url(), server.base_url());
    ASSERT_TRUE(app.call(s.set, {{"key", "old-key-1234"}}));
    // 4097 is the first length over the limit; the large sizes must be refused with the same text.
    for (const std::size_t bytes : {std::size_t{4097}, std::size_t{10 * 1024 * 1024}, std::size_t{60 * 1024 * 1024}}) {
      // The prefix counts towards the length: for sk- and 4097 bytes, 3 bytes of prefix are
      // followed by 4094 times K.
      const std::string key = s.prefix + std::string(bytes - std::string(s.prefix).size(), 'K');
      auto stored = app.call(s.set, {{"key", key}});
      ASSERT_FALSE(stored.has_value()) << bytes;
      // The std::string on the right makes this a comparison of text rather than of pointers. Only
      // the second service is named in the message.
      EXPECT_EQ(stored.error(), "APIエラー: " + std::string(s.prefix == std::string("sk-") ? "" : "Gemini ") +
                                    "APIキーの保存に失敗: キーが長すぎます（4096 バイトまで）");
      EXPECT_EQ(*app.call(s.get), std::string(s.prefix) + "****1234");
      // Validation applies the same limit on its own, and its message lacks the part about saving.
      auto checked = app.call(use.validate, {{"key", key}});
      ASSERT_FALSE(checked.has_value()) << bytes;
      EXPECT_EQ(checked.error(), "APIエラー: キーが長すぎます（4096 バイトまで）");
    }
    // A key of exactly the limit is stored and checked as before.
    const std::string longest = s.prefix + std::string(4096 - std::string(s.prefix).size(), 'L');
    ASSERT_TRUE(app.call(s.set, {{"key", longest}}));
    EXPECT_EQ(*app.call(s.get), std::string(s.prefix) + "****LLLL");
    EXPECT_EQ(*app.call(use.validate, {{"key", longest}}), true);
  }
  EXPECT_EQ(server.requests().size(), 2u);  // only the two keys of the limit went out
}

TEST(KeyCommands, ValidateAnswersTheServiceVerdict) {
  test::MockHttpServer server;
  // The handlers hold a reference to this, so the loop can change the answer without registering
  // routes again.
  int status = 200;
  server.get("/v1/models", [&](const httplib::Request&, httplib::Response& res) { res.status = status; });
  server.get("/v1beta/models", [&](const httplib::Request&, httplib::Response& res) { res.status = status; });
  server.start();
  KeyApp app;
  // One address ends in a slash and the other does not; both must lead to the registered paths.
  app.use_services(server.base_url(), server.base_url() + "/");
  for (int s : {200, 204, 401, 403, 429, 500}) {
    status = s;
    // A rejecting status is a verdict, not an error: 204 gives true, while 401, 429 and 500 give
    // false.
    EXPECT_EQ(*app.call("validate_api_key", {{"key", "sk-typed"}}), s < 300) << s;
    EXPECT_EQ(*app.call("validate_gemini_api_key", {{"key", "AIza-typed"}}), s < 300) << s;
  }
  EXPECT_EQ(app.store->size(), 0u);  // the typed key is checked, never stored
}

TEST(KeyCommands, ValidateAnswersTheNetworkTextWhenRefused) {
  auto server = std::make_unique<test::MockHttpServer>();
  server->start();
  // Taken while the server still has its port, before it is stopped.
  const std::string url = server->base_url();
  server->stop();  // the port now refuses connections
  KeyApp app;
  app.use_services(url, url);
  for (const char* cmd : {"validate_api_key", "validate_gemini_api_key"}) {
    auto r = app.call(cmd, {{"key", "secret-typed-key"}});
    ASSERT_FALSE(r.has_value()) << cmd;
    EXPECT_TRUE(r.error().starts_with("ネットワークエラー: ネットワーク接続エラー: ")) << r.error();
    // Leaving out the first letter matches both "Connect" and "connect".
    EXPECT_NE(r.error().find("onnect"), std::string::npos) << r.error();
  }
}

TEST(KeyCommands, KeyWithLineBreakIsRefusedBeforeAnyRequest) {
  KeyCheckServer keys(200);
  auto& server = keys.server;
  KeyApp app;
  app.use_services(server.base_url(), server.base_url());
  // The key travels in an HTTP header, where a line break ends the header and lets the rest be
  // read as another one. The cases cover CR LF, a lone LF and a lone CR.
  for (const std::string key : {"sk-abc\r\nX-Injected: 1", "sk-abc\n", "sk-\rabc"}) {
    auto o = app.call("validate_api_key", {{"key", key}});
    ASSERT_FALSE(o.has_value());
    EXPECT_TRUE(o.error().starts_with("APIエラー: API検証リクエストに失敗: ")) << o.error();
    auto g = app.call("validate_gemini_api_key", {{"key", key}});
    ASSERT_FALSE(g.has_value());
    EXPECT_TRUE(g.error().starts_with("ネットワークエラー: ネットワーク接続エラー: ")) << g.error();
    // The message may say why the key was refused but must not quote it.
    EXPECT_EQ(o.error().find("abc"), std::string::npos);
    EXPECT_EQ(g.error().find("abc"), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(KeyCommands, NoKeyValueInAnyLogLineOrErrorText) {
  const std::string secret = "sk-VERYSECRET0123456789";
  KeyCheckServer keys(401);
  auto& server = keys.server;
  KeyApp app;
  app.use_services(server.base_url(), server.base_url());
  log::Capture logs;
  std::vector<std::string> texts;
  // Keeps the JSON of a success or the text of an error, so both kinds of answer are searched
  // below.
  auto keep = [&](const ipc::CommandOutput& r) { texts.push_back(r ? r->dump() : r.error()); };
  for (const char* set : {"set_api_key", "set_gemini_api_key"}) keep(app.call(set, {{"key", secret}}));
  for (const char* cmd : {"get_api_key_exists", "get_api_key", "get_gemini_api_key", "get_gemini_api_key_exists"})
    keep(app.call(cmd));
  keep(app.call("validate_api_key", {{"key", secret}}));
  keep(app.call("validate_gemini_api_key", {{"key", secret}}));
  // The line break stops this one locally, which is why only two requests are expected at the end.
  keep(app.call("validate_api_key", {{"key", secret + "\n"}}));
  app.store->fail_with = "store failure";
  keep(app.call("set_api_key", {{"key", secret}}));
  keep(app.call("delete_api_key"));
  // Cleared so that the deletions below find the keys saved at the start and take the success
  // path.
  app.store->fail_with.clear();
  keep(app.call("delete_api_key"));
  keep(app.call("delete_gemini_api_key"));

  // A masked read may show the last four characters, 6789. Searching for ten digits lets the mask
  // pass and still catches longer pieces.
  const std::string tail = "0123456789";  // any longer piece of the key
  // Without any captured line the loop below would pass without checking anything.
  ASSERT_FALSE(logs.lines().empty());
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(tail), std::string::npos) << line;
  for (const auto& t : texts) EXPECT_EQ(t.find(tail), std::string::npos) << t;
  // The key did reach the service, in its header only.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer " + secret);
  EXPECT_EQ(server.requests()[1].header("x-goog-api-key"), secret);
}

}  // namespace
}  // namespace orevani
