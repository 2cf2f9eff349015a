#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/wait.h"

#include "core/logging.h"
#include "services/settings_service.h"
#include "services/sound_service.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

using namespace std::chrono_literals;

class FakePlayer final : public audio::SoundPlayer {
 public:
  TextResult<void> play_file(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex);
    played.push_back(path);
    if (fail) return std::unexpected(std::string("no output device"));
    return {};
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return played.size();
  }
  std::vector<std::filesystem::path> played_files() {
    std::lock_guard lock(mutex);
    return played;
  }
  std::mutex mutex;
  std::vector<std::filesystem::path> played;
  bool fail = false;
};

bool eventually(const std::function<bool()>& f) { return test::eventually(f, std::chrono::seconds(2)); }

struct Rig {
  Rig() {
    service = std::make_unique<SoundService>(
        app.ctx.database.get(),
        [this](std::string_view rel) -> TextResult<std::filesystem::path> {
          if (resolve_error) return std::unexpected(*resolve_error);
          return std::filesystem::path("/app") / rel;
        },
        player, runtime);
  }
  void set_sound_effect(bool on) {
    auto g = app.lock();
    ASSERT_TRUE(settings::save_setting(g.conn(), "sound_effect", on ? "true" : "false").has_value());
  }
  test::TestApp app;
  std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  std::optional<std::string> resolve_error;
  std::unique_ptr<SoundService> service;
};

TEST(SoundService, PlaysEachKindsFileOnTheRuntime) {
  Rig rig;
  rig.service->play_sound(SoundKind::Start);
  rig.service->play_sound(SoundKind::Stop);
  rig.service->play_sound_async(SoundKind::Complete);
  ASSERT_TRUE(eventually([&] { return rig.player->count() == 3; }));
  std::vector<std::filesystem::path> want = {"/app/resources/sounds/start.mp3", "/app/resources/sounds/stop.mp3",
                                             "/app/resources/sounds/complete.mp3"};
  auto got = rig.player->played_files();
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(SoundService, OffMeansNoSoundAndOneDebugRecord) {
  log::Capture logs;
  Rig rig;
  rig.set_sound_effect(false);
  // The setting is read on the calling thread before any sound thread starts: once play_sound has
  // returned, nothing more can come of this call.
  rig.service->play_sound(SoundKind::Start);
  EXPECT_EQ(rig.player->count(), 0u);
  int records = 0;
  for (const auto& l : logs.lines()) records += l.find("効果音はOFFです。スキップします") != std::string::npos;
  EXPECT_EQ(records, 1);
  rig.set_sound_effect(true);  // takes effect with the next sound
  rig.service->play_sound(SoundKind::Start);
  EXPECT_TRUE(eventually([&] { return rig.player->count() == 1; }));
}

TEST(SoundService, UnreadableSettingsStillPlay) {
  Rig rig;
  {
    auto g = rig.app.lock();
    ASSERT_TRUE(g.conn().exec("DROP TABLE settings").has_value());
  }
  rig.service->play_sound(SoundKind::Stop);
  EXPECT_TRUE(eventually([&] { return rig.player->count() == 1; }));
}

TEST(SoundService, FailuresAreLoggedOnly) {
  log::Capture logs;
  Rig rig;
  rig.resolve_error = "resource directory unknown";
  rig.service->play_sound(SoundKind::Start);
  EXPECT_TRUE(logs.contains("効果音ファイルのパス解決に失敗: resource directory unknown"));
  EXPECT_EQ(rig.player->count(), 0u);
  rig.resolve_error.reset();
  rig.player->fail = true;
  rig.service->play_sound(SoundKind::Complete);
  EXPECT_TRUE(eventually(
      [&] { return logs.contains("効果音の再生に失敗 '/app/resources/sounds/complete.mp3': no output device"); }));
}

}  // namespace
}  // namespace orevani
