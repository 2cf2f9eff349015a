#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/front_window.h"
#include "testing/log_capture.h"
#include "testing/wait.h"

#include "core/logging.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_keyboard.h"
#include "dictation/dictation.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace orevani::platform {
namespace {

using namespace std::chrono_literals;

using test::eventually;
using test::read_file;

// The GTK test window (tests/testing/paste_target.c), ended with the test.
class PasteTarget {
 public:
  PasteTarget(const std::string& title, const std::filesystem::path& out, std::optional<std::string> clipboard = {},
              std::string program = OREVANI_PASTE_TARGET)
      : out_(out) {
    std::vector<std::string> args = {program, title, out.string()};
    if (clipboard) args.push_back(*clipboard);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~PasteTarget() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // Holds the program still (its keys wait for it in its queue) and lets it go on.
  void stop() const { kill(pid_, SIGSTOP); }
  void resume() const { kill(pid_, SIGCONT); }
  std::string text() const { return read_file(out_); }
  // The entry has the keyboard focus: keys sent now go into it.
  bool focused() const { return std::filesystem::exists(out_.string() + ".focus"); }

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
};

bool has_display() { return std::getenv("DISPLAY") != nullptr; }

TEST(X11Foreground, ReportsTheActiveWindowsProcessAndTitleAndBringsItBack) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  test::TempDir dir;
  X11ForegroundWindow fg;
  PasteTarget first("Orevani 前面テスト", dir.path() / "first.txt");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(eventually([&] { return test::in_front(fg, "Orevani 前面テスト", "paste_target"); }));

  // Another program comes to the front; activation brings the test window back by its process name.
  const auto other_program = dir.path() / "other_target";
  std::filesystem::create_symlink(OREVANI_PASTE_TARGET, other_program);
  {
    PasteTarget other("Orevani 別のウィンドウ", dir.path() / "other.txt", std::nullopt, other_program.string());
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(eventually([&] { return fg.process_name() == "other_target"; }));
    EXPECT_TRUE(fg.activate("paste_target"));
    EXPECT_EQ(fg.process_name(), "paste_target");
    EXPECT_EQ(fg.window_title(), "Orevani 前面テスト");
    EXPECT_FALSE(fg.activate("no-such-process"));
  }
}

class X11Output : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "no X display";
  }
  OutputDevices devices() {
    return {clipboard, std::make_shared<X11Keyboard>(), std::make_shared<X11ForegroundWindow>(), real_clock()};
  }
  test::TempDir dir;
  std::shared_ptr<X11Clipboard> clipboard = std::make_shared<X11Clipboard>();
};

TEST_F(X11Output, PasteGoesIntoTheEntryAndThePreviousClipboardComesBack) {
  PasteTarget target("Orevani Paste", dir.path() / "entry.txt", std::string("ユーザーの内容"));
  ASSERT_TRUE(target.started());
  X11ForegroundWindow fg;
  ASSERT_TRUE(eventually([&] { return test::in_front(fg, "Orevani Paste", "paste_target") && target.focused(); }));
  // Its clipboard text is readable through the X server.
  ASSERT_TRUE(eventually([&] {
    auto r = clipboard->read_text();
    return r && *r == "ユーザーの内容";
  }));

  const std::string text = "こんにちは、Orevani! ÄÖ";
  ASSERT_TRUE(output_text({text, PasteMethod::CtrlV, ClipboardHandling::DontModify, std::nullopt, std::string("paste_target")}, devices()));
  EXPECT_TRUE(eventually([&] { return target.text() == text; })) << target.text();

  // Another client sees the old content again.
  X11Clipboard other;
  auto back = other.read_text();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "ユーザーの内容");
}

TEST_F(X11Output, DirectTypingEntersCharactersMissingFromTheKeymap) {
  PasteTarget target("Orevani Type", dir.path() / "entry.txt");
  ASSERT_TRUE(target.started());
  X11ForegroundWindow fg;
  ASSERT_TRUE(eventually([&] { return test::in_front(fg, "Orevani Type", "paste_target") && target.focused(); }));
  const std::string text = "Abc 123 é 日本語";
  ASSERT_TRUE(output_text({text, PasteMethod::Direct, ClipboardHandling::DontModify, std::nullopt, std::nullopt}, devices()));
  EXPECT_TRUE(eventually([&] { return target.text() == text; })) << target.text();
}

// A target reads a key's character with the keymap of the moment it handles the key: one that
// handles its keys late still gets each character missing from the keymap, not the last one.
TEST_F(X11Output, DirectTypingReachesATargetThatHandlesItsKeysLate) {
  PasteTarget target("Orevani Late", dir.path() / "entry.txt");
  ASSERT_TRUE(target.started());
  X11ForegroundWindow fg;
  ASSERT_TRUE(eventually([&] { return test::in_front(fg, "Orevani Late", "paste_target") && target.focused(); }));
  auto session = X11Keyboard().open();
  ASSERT_TRUE(session) << session.error();
  const std::string text = "é日本語日a";
  target.stop();
  const auto typed = (*session)->type_text(text);
  target.resume();
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_TRUE(eventually([&] { return target.text() == text; })) << target.text();
}

TEST_F(X11Output, SubmitKeyIsPressedAfterThePaste) {
  PasteTarget target("Orevani Submit", dir.path() / "entry.txt");
  ASSERT_TRUE(target.started());
  X11ForegroundWindow fg;
  ASSERT_TRUE(eventually([&] { return test::in_front(fg, "Orevani Submit", "paste_target") && target.focused(); }));
  log::Capture logs;
  ASSERT_TRUE(output_text({"送信", PasteMethod::CtrlV, ClipboardHandling::CopyToClipboard, "enter", std::nullopt}, devices()));
  EXPECT_TRUE(eventually([&] { return target.text() == "送信"; }));
  EXPECT_TRUE(logs.contains("自動送信キーを送出しました: enter"));
  auto r = X11Clipboard().read_text();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "送信");
}

}  // namespace
}  // namespace orevani::platform
