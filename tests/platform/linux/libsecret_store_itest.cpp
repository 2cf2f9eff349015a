#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/libsecret_store.h"
#include "services/api_keys.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

// Runs against the Secret Service of the session (scripts/test-env starts an unlocked
// gnome-keyring); each test cleans up the two items it may leave.
class LibsecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (run under scripts/test-env)";
    cleanup();
  }
  void TearDown() override { cleanup(); }
  void cleanup() {
    (void)store.delete_password(kKeyringService, kOpenAiKeyAccount);
    (void)store.delete_password(kKeyringService, kGeminiKeyAccount);
  }
  platform::LibsecretStore store;
};

TEST_F(LibsecretStoreTest, StoresReplacesReadsAndDeletes) {
  EXPECT_FALSE(store.get_password(kKeyringService, kOpenAiKeyAccount).has_value());
  auto missing = store.delete_password(kKeyringService, kOpenAiKeyAccount);
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().empty());

  ASSERT_TRUE(store.set_password(kKeyringService, kOpenAiKeyAccount, "sk-first"));
  ASSERT_TRUE(store.set_password(kKeyringService, kOpenAiKeyAccount, "sk-second キー"));
  ASSERT_TRUE(store.set_password(kKeyringService, kGeminiKeyAccount, "AIza-gemini"));
  EXPECT_EQ(*store.get_password(kKeyringService, kOpenAiKeyAccount), "sk-second キー");
  EXPECT_EQ(*store.get_password(kKeyringService, kGeminiKeyAccount), "AIza-gemini");

  ASSERT_TRUE(store.delete_password(kKeyringService, kOpenAiKeyAccount));
  EXPECT_FALSE(store.get_password(kKeyringService, kOpenAiKeyAccount).has_value());
  EXPECT_EQ(*store.get_password(kKeyringService, kGeminiKeyAccount), "AIza-gemini");
}

TEST_F(LibsecretStoreTest, KeyCommandsOverTheRealStore) {
  test::TestApp app;
  app.ctx.secrets = std::make_shared<platform::LibsecretStore>();
  EXPECT_EQ(*app.call("get_api_key_exists"), false);
  ASSERT_TRUE(app.call("set_api_key", {{"key", "sk-proj-0123456789wxyz"}}));
  EXPECT_EQ(*app.call("get_api_key"), "sk-****wxyz");
  EXPECT_EQ(*read_openai_api_key(app.ctx.secrets.get()), "sk-proj-0123456789wxyz");
  EXPECT_EQ(app.call("get_gemini_api_key").error(), "APIキーが未設定です");
  ASSERT_TRUE(app.call("delete_api_key"));
  EXPECT_TRUE(app.call("delete_api_key").error().starts_with("APIエラー: APIキーの削除に失敗: "));
}

// Items are found by their attributes alone, so the standard command-line tool sees the same item.
TEST_F(LibsecretStoreTest, ItemIsVisibleToSecretTool) {
  ASSERT_TRUE(store.set_password(kKeyringService, kGeminiKeyAccount, "AIza-shared"));
  FILE* p = ::popen("secret-tool lookup service orevani account gemini-api-key", "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {0};
  const size_t n = fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  EXPECT_EQ(std::string(buf, n), "AIza-shared");
}

}  // namespace
}  // namespace orevani
