#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/logging.h"
#include "shortcut/shortcuts.h"
#include "shortcut/tap_decision.h"
#include "testing/fake_global_shortcut.h"
#include "testing/fake_key_tap.h"
#include "testing/log_capture.h"

namespace orevani::shortcut {
namespace {

using platform::TapEvent;
using platform::TapEventType;
using platform::TapVerdict;
using CC = CoordinatorCommand;

constexpr std::uint64_t kCtrl = kFlagControl, kShift = kFlagShift, kAlt = kFlagAlt;
constexpr std::uint16_t kSpace = 49, kA = 0, kF1 = 122;

// The coordinator's queue and recording state as the listener sees them.
struct FakeCoordinator {
  std::mutex mutex;
  std::vector<CC> posted;
  bool idle = true;
  CoordinatorPoster poster() {
    return [this](CC c) {
      std::lock_guard lock(mutex);
      posted.push_back(c);
      // The coordinator answers a start by recording, a stop by going idle.
      idle = c == CC::StopRecording;
    };
  }
  std::function<bool()> is_idle() {
    return [this] { return idle; };
  }
};

TapEvent down(std::uint16_t code, std::uint64_t flags, bool repeat = false) {
  return {TapEventType::KeyDown, code, flags, repeat};
}
TapEvent up(std::uint16_t code, std::uint64_t flags = 0) { return {TapEventType::KeyUp, code, flags, false}; }

struct Rig {
  std::shared_ptr<platform::FakeKeyTap> tap = std::make_shared<platform::FakeKeyTap>();
  std::shared_ptr<platform::FakeGlobalShortcut> global = std::make_shared<platform::FakeGlobalShortcut>();
  FakeCoordinator coord;
  ShortcutInit init;

  explicit Rig(StoredHotkeys stored = {"Space", R"(["Ctrl","Shift"])", "KeyA", R"(["Ctrl","Shift"])"}) {
    init = init_shortcuts({tap, global, coord.poster(), coord.is_idle(), real_clock()}, stored);
  }
};

TEST(EventTap, DecisionTable) {
  struct Step {
    TapEvent event;
    TapVerdict verdict;
    std::vector<CC> posted;  // what this step adds
  };
  struct Case {
    const char* name;
    bool start_idle;
    std::vector<Step> steps;
  };
  const TapVerdict P = TapVerdict::Pass, S = TapVerdict::Swallow;
  const Case cases[] = {
      {"toggle press starts, second press stops; releases pass",
       true,
       {{down(kSpace, kCtrl | kShift), S, {CC::StartRecording}},
        {up(kSpace, kCtrl | kShift), P, {}},
        {down(kSpace, kCtrl | kShift), S, {CC::StopRecording}}}},
      {"autorepeat of the toggle combination passes and sends nothing",
       true,
       {{down(kSpace, kCtrl | kShift), S, {CC::StartRecording}}, {down(kSpace, kCtrl | kShift, true), P, {}}}},
      {"extra modifier still matches; caps lock and other flag bits ignored",
       true,
       {{down(kSpace, kCtrl | kShift | kAlt | 0x10000 | 0x800000), S, {CC::StartRecording}}}},
      {"a missing modifier passes", true, {{down(kSpace, kShift), P, {}}, {down(kSpace, 0), P, {}}}},
      {"toggle while processing sends stop", false, {{down(kSpace, kCtrl | kShift), S, {CC::StopRecording}}}},
      {"ptt press starts, release of A alone stops",
       true,
       {{down(kA, kCtrl | kShift), S, {CC::StartRecording}}, {up(kA, 0), S, {CC::StopRecording}}}},
      {"ptt press while a toggle recording runs is swallowed; its release passes",
       false,
       {{down(kA, kCtrl | kShift), S, {}}, {up(kA, kCtrl | kShift), P, {}}}},
      {"plain A and its release pass", true, {{down(kA, 0), P, {}}, {up(kA, 0), P, {}}}},
      {"unmapped keys pass", true, {{{TapEventType::KeyDown, std::nullopt, kCtrl | kShift, false}, P, {}}}},
      {"modifier changes pass", true, {{{TapEventType::FlagsChanged, std::nullopt, kCtrl, false}, P, {}}}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.coord.idle = c.start_idle;
    std::vector<CC> expected;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      EXPECT_EQ(rig.tap->feed(step.event), step.verdict) << c.name << " step " << i;
      expected.insert(expected.end(), step.posted.begin(), step.posted.end());
      EXPECT_EQ(rig.coord.posted, expected) << c.name << " step " << i;
    }
  }
}

TEST(EventTap, SameCombinationForBothActsAsToggle) {
  Rig rig({"Space", R"(["Ctrl"])", "Space", R"(["Control"])"});
  EXPECT_EQ(rig.tap->feed(down(kSpace, kCtrl)), TapVerdict::Swallow);
  EXPECT_EQ(rig.tap->feed(up(kSpace, kCtrl)), TapVerdict::Pass);
  EXPECT_EQ(rig.tap->feed(down(kSpace, kCtrl)), TapVerdict::Swallow);
  EXPECT_EQ(rig.coord.posted, (std::vector{CC::StartRecording, CC::StopRecording}));
}

TEST(EventTap, SuspensionRebindAndGrabs) {
  Rig rig;
  auto& bindings = *rig.init.bindings;
  ASSERT_EQ(rig.tap->grabs().size(), 2u);

  // A suspended toggle lets its combination through and gives its grab back.
  bindings.write([](Bindings& b) { b.toggle.suspended = true; });
  EXPECT_EQ(rig.tap->grabs(), (std::vector<platform::TapGrab>{{HotkeyKey::KeyA, kCtrl | kShift}}));
  EXPECT_EQ(rig.tap->feed(down(kSpace, kCtrl | kShift)), TapVerdict::Pass);
  EXPECT_TRUE(rig.coord.posted.empty());

  // The push-to-talk entry suspended while held: the release passes and the start stays pending
  // until the next release after resuming.
  EXPECT_EQ(rig.tap->feed(down(kA, kCtrl | kShift)), TapVerdict::Swallow);
  bindings.write([](Bindings& b) { b.ptt.suspended = true; });
  EXPECT_EQ(rig.tap->feed(up(kA)), TapVerdict::Pass);
  bindings.write([](Bindings& b) { b.ptt.suspended = false; });
  EXPECT_EQ(rig.tap->feed(up(kA)), TapVerdict::Swallow);
  EXPECT_EQ(rig.coord.posted, (std::vector{CC::StartRecording, CC::StopRecording}));

  // A rebind counts from the next event.
  bindings.write([](Bindings& b) { b.toggle = {{HotkeyKey::Control}, HotkeyKey::F1, false}; });
  EXPECT_EQ(rig.tap->feed(down(kSpace, kCtrl | kShift)), TapVerdict::Pass);
  EXPECT_EQ(rig.tap->feed(down(kF1, kCtrl)), TapVerdict::Swallow);
  EXPECT_EQ(rig.coord.posted.back(), CC::StartRecording);
  EXPECT_EQ(rig.tap->grabs().front(), (platform::TapGrab{HotkeyKey::F1, kCtrl}));
}

TEST(EventTap, DisabledTapIsReenabledAndPasses) {
  log::Capture logs;
  Rig rig;
  EXPECT_EQ(rig.tap->feed({TapEventType::DisabledByTimeout, std::nullopt, 0, false}), TapVerdict::Pass);
  EXPECT_TRUE(logs.contains("CGEventTap disabled (type=0xFFFFFFFE). 再有効化します"));
  EXPECT_EQ(rig.tap->reenabled, 1);
  EXPECT_EQ(rig.tap->feed(down(kSpace, kCtrl | kShift)), TapVerdict::Swallow);
}

TEST(EventTap, ListenerStopsAndCleansUp) {
  Rig rig;
  ASSERT_TRUE(rig.tap->wait_running());
  rig.init.listener.reset();
  EXPECT_TRUE(rig.tap->closed);
}

}  // namespace
}  // namespace orevani::shortcut
