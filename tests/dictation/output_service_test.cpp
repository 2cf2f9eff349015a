/*
 * Runs output_text against fakes for the clipboard, keyboard, foreground window and clock, and
 * checks the recorded keystrokes, clipboard writes and log lines. A test prepares the fakes, calls
 * run with a request in its stored text form and reads the fakes afterwards. The fixture's paste
 * hook plays the target application: it reads the clipboard at the moment of the keystroke, so
 * pasted holds what the target would have received. The fakes gather their records over the whole
 * test, so the table tests replace them between cases.
 */
#include "dictation/dictation.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "testing/auto_advance.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_foreground_window.h"
#include "testing/fake_keyboard.h"
#include "testing/log_capture.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

namespace orevani::test {
namespace {

using platform::FakeClipboard;
using platform::FakeForegroundWindow;
using platform::FakeKeyboard;
using Actions = std::vector<std::string>;

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keyboard->on_paste = [this] { pasted.push_back(clipboard->paste().value_or("<none>")); };
  }
  // The request as the settings store it: the method and handling as their texts.
  struct StoredRequest {
    std::string text;
    std::string paste_method;
    std::string clipboard_handling;
    std::optional<std::string> auto_submit_key;
    std::optional<std::string> target_process;
  };
  AppResult<void> run(StoredRequest r) {
    // Lives until output_text has returned, so that its waits on the virtual clock come to an end
    // without the test moving time by hand.
    AutoAdvance advance(*clock);
    // The choices are built from raw text, so a test can pass a value that names no known method,
    // such as "unheard_of", and check the fallback.
    const OutputRequest request{r.text, Choice<PasteMethod>(r.paste_method),
                                Choice<ClipboardHandling>(r.clipboard_handling), r.auto_submit_key, r.target_process};
    // The shared pointers are read at each call, so a fake replaced between two runs takes effect
    // in the next one.
    return output_text(request, {clipboard, keyboard, foreground, clock});
  }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
  std::shared_ptr<FakeForegroundWindow> foreground = std::make_shared<FakeForegroundWindow>();
  std::vector<std::string> pasted;
  // Spans the whole test: a log check placed after a loop passes if one of the runs wrote the
  // line.
  log::Capture logs;
};

TEST_F(OutputTest, PasteRestoresThePreviousClipboardAfterTheTargetReadIt) {
  clipboard->content = "previous";
  ASSERT_TRUE(run({"こんにちは", "ctrl_v", "dont_modify", std::nullopt, std::nullopt}));
  EXPECT_EQ(pasted, (std::vector<std::string>{"こんにちは"}));
  EXPECT_EQ(keyboard->actions(), (Actions{"press Command", "click V", "release Command"}));
  // Order matters: the output has to be on the clipboard before the keystroke, and the saved
  // content comes back last.
  EXPECT_EQ(clipboard->writes, (std::vector<std::string>{"こんにちは", "previous"}));
  // The count is in characters, not bytes: the five kana take 15 bytes in UTF-8.
  EXPECT_TRUE(logs.contains("テキストをペーストしました (5 文字, method=ctrl_v)"));
}

// Returning from the keystroke does not mean that the target has read the clipboard. A restore
// made at once would let the reader, waking 400 ms later, paste "previous" instead of the new
// text.
TEST_F(OutputTest, ASlowTargetStillPastesTheNewTextBeforeTheRestore) {
  clipboard->content = "previous";
  std::thread target;
  std::atomic<bool> slept{false};
  keyboard->on_paste = [&] {
    // The target reads 400 ms after the keystroke. The keystroke returns only once the target is
    // asleep on the clock (or, when time already ran, past its sleep), so virtual time cannot run
    // past the read before the reader exists.
    const auto sleepers = clock->waiters();
    target = std::thread([this, &slept] {
      clock->sleep_for(std::chrono::milliseconds(400));
      slept = true;
      pasted.push_back(clipboard->paste().value_or(""));
    });
    EXPECT_TRUE(eventually([&] { return clock->waiters() != sleepers || slept; }));
  };
  ASSERT_TRUE(run({"新しい", "ctrl_v", "dont_modify", std::nullopt, std::nullopt}));
  // The target thread writes pasted without a lock, so it must be joined before the vector is
  // read.
  target.join();
  EXPECT_EQ(pasted, (std::vector<std::string>{"新しい"}));
  EXPECT_EQ(clipboard->current(), "previous");
}

TEST_F(OutputTest, NothingReadsThenTheRestoreComesAfterABoundedWait) {
  clipboard->content = "previous";
  // Without the hook the clipboard is not read, so only the time limit can end the wait. The
  // elapsed virtual time must then be at least kPasteReadLimit.
  keyboard->on_paste = nullptr;
  const auto t0 = clock->now();
  ASSERT_TRUE(run({"text", "ctrl_v", "dont_modify", std::nullopt, std::nullopt}));
  EXPECT_EQ(clipboard->current(), "previous");
  EXPECT_GE(clock->now() - t0, kPasteReadLimit);
}

// With no text saved there is nothing to put back, so the output stays on the clipboard rather
// than being cleared.
TEST_F(OutputTest, EmptyOrNonTextClipboardKeepsTheOutputText) {
  clipboard->content = std::nullopt;
  ASSERT_TRUE(run({"text", "ctrl_v", "dont_modify", std::nullopt, std::nullopt}));
  EXPECT_EQ(clipboard->current(), "text");
}

TEST_F(OutputTest, MethodsAndClipboardHandling) {
  struct Case {
    const char* method;
    const char* handling;
    Actions actions;
    // Expected writes with the restore left out. "other" also pastes through the clipboard but
    // brings nothing back, so its row ends with "t" still there.
    std::vector<std::string> writes;
    std::vector<std::string> typed;
  };
  const Case cases[] = {
      {"ctrl_shift_v", "other", {"press Command", "press Shift", "click V", "release Shift", "release Command"}, {"t"}, {}},
      {"shift_insert", "copy_to_clipboard", {"press Command", "click V", "release Command"}, {"t"}, {}},
      {"unheard_of", "copy_to_clipboard", {"press Command", "click V", "release Command"}, {"t"}, {}},
      {"direct", "dont_modify", {"type"}, {}, {"t"}},
      {"direct", "copy_to_clipboard", {"type"}, {"t"}, {"t"}},
      {"none", "copy_to_clipboard", {}, {"t"}, {}},
      {"none", "dont_modify", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + "/" + c.handling);
    // Fresh fakes per case, since writes and actions pile up. The hook from SetUp is lost with the
    // old keyboard and is set again below.
    clipboard = std::make_shared<FakeClipboard>();
    clipboard->content = "saved";
    keyboard = std::make_shared<FakeKeyboard>();
    keyboard->on_paste = [this] { clipboard->paste(); };
    ASSERT_TRUE(run({"t", c.method, c.handling, std::nullopt, std::nullopt}));
    EXPECT_EQ(keyboard->actions(), c.actions);
    std::vector<std::string> writes = clipboard->writes;
    // The dont_modify rows here write nothing, and pop_back on an empty vector is undefined, hence
    // the check for empty.
    if (std::string(c.handling) == "dont_modify" && !writes.empty()) writes.pop_back();  // the restore
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(keyboard->typed(), c.typed);
  }
  EXPECT_TRUE(logs.contains("shift_insertはmacOSでは非対応です。Cmd+Vにフォールバックします"));
}

// The limit counts characters. In the third case 99,999 letters and two kana make 100,001
// characters; the cut keeps the first kana whole, giving 100,002 bytes. A cut at byte 100,000
// would have split it.
TEST_F(OutputTest, TextIsCutAt100000Characters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string exact(100000, 'a');
  const std::string almost(99999, 'a');
  const Case cases[] = {{exact, exact}, {exact + "b", exact}, {almost + "あい", almost + "あ"}};
  for (const auto& c : cases) {
    keyboard = std::make_shared<FakeKeyboard>();
    ASSERT_TRUE(run({c.text, "direct", "other", std::nullopt, std::nullopt}));
    ASSERT_EQ(keyboard->typed().size(), 1u);
    EXPECT_EQ(keyboard->typed()[0], c.expected);
  }
  EXPECT_TRUE(logs.contains("出力テキストが上限を超えています (100001 文字 > 100000)。切り詰めます"));
}

// Empty text ends the call early with success, so the submit key in the request is not pressed
// either.
TEST_F(OutputTest, EmptyTextDoesNothing) {
  ASSERT_TRUE(run({"", "ctrl_v", "dont_modify", "enter", "App"}));
  EXPECT_TRUE(keyboard->actions().empty());
  EXPECT_TRUE(clipboard->writes.empty());
  EXPECT_TRUE(logs.contains("出力するテキストが空です"));
}

TEST_F(OutputTest, SubmitKeyFollowsADeliveredOutputOrNoOutputAtAll) {
  struct Case {
    const char* method;
    std::optional<std::string> submit;
    std::optional<std::string> target;
    std::string activate_error;
    // Number of the key action that fails, 0 for none. In a paste, 2 is the click of V, after
    // Command went down.
    int fail_at;
    Actions tail;  // actions after the output
  };
  const Case cases[] = {
      {"ctrl_v", "enter", std::nullopt, "", 0, {"click Return"}},
      {"ctrl_v", "ctrl_enter", "Editor", "", 0, {"press Command", "click Return", "release Command"}},
      {"direct", "cmd_enter", std::nullopt, "", 0, {"press Command", "click Return", "release Command"}},
      {"ctrl_v", "space", std::nullopt, "", 0, {}},
      {"ctrl_v", "", std::nullopt, "", 0, {}},
      // The target could not be brought back: the text went elsewhere, so no submit.
      {"ctrl_v", "enter", "Editor", "no such window", 0, {}},
      // The paste keystroke failed: no submit.
      {"ctrl_v", "enter", std::nullopt, "", 2, {"auto-release Command"}},
      // Nothing is output, yet the chosen key is still pressed, and nothing is brought to the front.
      {"none", "enter", std::nullopt, "", 0, {"click Return"}},
      {"none", "enter", "Editor", "no such window", 0, {"click Return"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + "/" + c.submit.value_or("-") + "/" + c.target.value_or("-"));
    keyboard = std::make_shared<FakeKeyboard>();
    keyboard->fail_at = c.fail_at;
    // The foreground fake is shared by the cases, so the error is set each time; an empty text
    // clears the one before.
    foreground->activate_error = c.activate_error;
    // Success is expected in each row: a failed activation or keystroke only holds back the submit
    // key and is not returned as an error.
    ASSERT_TRUE(run({"t", c.method, "other", c.submit, c.target}));
    auto actions = keyboard->actions();
    // Actions that belong to the output itself: none for "none", one "type" for "direct", three
    // for a full paste, two for a paste that fails at V. For ctrl_v with ctrl_enter, six actions
    // are recorded and the last three are compared with tail.
    const std::size_t output_actions =
        std::string(c.method) == "none" ? 0 : std::string(c.method) == "direct" ? 1 : c.fail_at ? 2 : 3;
    // Stops before the iterator below could be moved past the end of a list that is too short.
    ASSERT_GE(actions.size(), output_actions);
    EXPECT_EQ(Actions(actions.begin() + static_cast<long>(output_actions), actions.end()), c.tail);
  }
  EXPECT_TRUE(logs.contains("不明な自動送信キー: space"));
  EXPECT_TRUE(logs.contains("ペーストキーストロークの送出に失敗: キーストロークシミュレーションエラー: Vキーの送出に失敗: key refused"));
}

// The text is already on the clipboard when V fails, so leaving early would cost the user the
// saved content.
TEST_F(OutputTest, FailedPasteKeysStillRestoreTheClipboard) {
  clipboard->content = "previous";
  keyboard->fail_at = 2;
  ASSERT_TRUE(run({"t", "ctrl_v", "dont_modify", std::nullopt, std::nullopt}));
  EXPECT_EQ(clipboard->current(), "previous");
}

// No activation is made for "unknown", the application's own name in either case, a blank name, or
// one with a quote or backslash. The output itself still succeeds.
TEST_F(OutputTest, ReactivationSkipsNamesThatNeedNoCall) {
  for (const char* name : {"unknown", "OREVANI", "Orevani", "   ", "bad\"name", "back\\slash"}) {
    ASSERT_TRUE(run({"t", "ctrl_v", "other", std::nullopt, std::string(name)}));
  }
  EXPECT_TRUE(foreground->activations().empty());
  EXPECT_TRUE(logs.contains("アクティブ化対象のプロセス名に特殊文字を含みスキップ: bad\"name"));
  // Blanks around a usable name are trimmed before the activation, so "  Editor " arrives as
  // "Editor".
  ASSERT_TRUE(run({"t", "ctrl_v", "other", std::nullopt, std::string("  Editor ")}));
  EXPECT_EQ(foreground->activations(), (std::vector<std::string>{"Editor"}));
  EXPECT_TRUE(logs.contains("ペースト前にプロセスを再アクティブ化: Editor"));
}

// Unlike keyboard trouble, a refused write is returned to the caller. Pressing paste after it
// would insert the old content, and with "none" the copy was the only result, so Enter is held
// back too.
TEST_F(OutputTest, ClipboardThatRefusesTheWriteFailsBeforeAnyKey) {
  clipboard->write_error = "owner lost";
  for (const char* method : {"ctrl_v", "none"}) {
    auto r = run({"t", method, "copy_to_clipboard", "enter", std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "クリップボードエラー: クリップボードへの書き込みに失敗: owner lost");
  }
  EXPECT_TRUE(keyboard->actions().empty());
}

// A keyboard that cannot be opened leaves the call successful; the reason appears only in the log.
TEST_F(OutputTest, MissingKeyboardIsLoggedNotReturned) {
  keyboard->open_error = "no display";
  ASSERT_TRUE(run({"t", "direct", "other", "enter", std::nullopt}));
  EXPECT_TRUE(logs.contains("直接入力に失敗: キーストロークシミュレーションエラー: キーボードシミュレータの初期化に失敗: no display"));
}

}  // namespace
}  // namespace orevani::test
