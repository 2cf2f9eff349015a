#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_foreground_window.h"
#include "support/fake_save_dialog.h"
#include "support/test_app.h"
#include "support/wait.h"

namespace orevani {
namespace {

struct FileCommands : ::testing::Test {
  FileCommands() { app.ctx.save_dialog = dialog; }
  ipc::CommandOutput save(const std::string& content) {
    return app.call("save_text_file", {{"defaultName", "dictionary.csv"},
                                       {"content", content},
                                       {"filterName", "CSV"},
                                       {"filterExtensions", {"csv"}}});
  }
  test::TestApp app;
  test::TempDir out;
  std::shared_ptr<platform::FakeSaveDialog> dialog = std::make_shared<platform::FakeSaveDialog>();
};

TEST_F(FileCommands, CancelAnswersFalseAndWritesNothing) {
  auto r = save("a,b\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, false);
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
  ASSERT_EQ(dialog->requests.size(), 1u);
  EXPECT_EQ(dialog->requests[0].suggested_name, "dictionary.csv");
  EXPECT_EQ(dialog->requests[0].filter_name, "CSV");
  EXPECT_EQ(dialog->requests[0].extensions, std::vector<std::string>{"csv"});
}

TEST_F(FileCommands, ThePickedFileIsFullyReplaced) {
  std::ofstream(out / "words.csv") << std::string(1000, 'o');
  dialog->answer = std::optional<std::filesystem::path>(out / "words.csv");
  EXPECT_EQ(*save("読み,単語\nおれ,俺\n"), true);
  EXPECT_EQ(test::read_file(out / "words.csv"), "読み,単語\nおれ,俺\n");
  EXPECT_EQ(*save(""), true);
  EXPECT_EQ(test::read_file(out / "words.csv"), "");
}

TEST_F(FileCommands, FailuresAreRejectedWithTheSaveText) {
  dialog->answer = std::optional<std::filesystem::path>(out.path());
  EXPECT_EQ(save("x"), ipc::CommandOutput(std::unexpected("ファイル保存に失敗: Is a directory")));
  dialog->answer = std::unexpected(std::string("portal gone"));
  EXPECT_EQ(save("x"), ipc::CommandOutput(std::unexpected("ファイル保存に失敗: portal gone")));
  EXPECT_FALSE(app.call("save_text_file", {{"defaultName", "a.csv"}, {"content", 5}}).has_value());
  EXPECT_EQ(dialog->requests.size(), 2u);  // the malformed call never reached the dialog
}

TEST_F(FileCommands, BrowserTitlesComeFromTheDesktopsWindows) {
  EXPECT_EQ(*app.call("get_browser_window_titles"), Json::array());  // no desktop: empty list
  auto fg = std::make_shared<platform::FakeForegroundWindow>();
  fg->desktop_windows = {{"firefox-esr", "Docs — Mozilla Firefox"}, {"gedit", "notes.txt"}};
  app.ctx.foreground = fg;
  EXPECT_EQ(*app.call("get_browser_window_titles"), Json::array({"Docs — Mozilla Firefox"}));
}

TEST_F(FileCommands, LicenceTextsAreBuiltInAndStable) {
  auto eula = app.call("get_license_text");
  auto third = app.call("get_third_party_licenses");
  ASSERT_TRUE(eula && third);
  EXPECT_TRUE(eula->get<std::string>().starts_with("Orevani 使用許諾契約書\nOrevani End-User License Agreement\n"));
  EXPECT_TRUE(third->get<std::string>().starts_with("# "));
  EXPECT_EQ(*app.call("get_license_text"), *eula);
  EXPECT_EQ(*app.call("get_third_party_licenses"), *third);
  EXPECT_TRUE(app.call("get_running_processes")->is_array());
}

}  // namespace
}  // namespace orevani
