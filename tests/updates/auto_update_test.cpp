#include "testing/log_capture.h"
#include "updates/updates.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "testing/fake_notifier.h"
#include "testing/recording_event_sink.h"
#include "testing/update_fixture.h"

namespace orevani {
namespace {

struct AutoUpdateFixture : ::testing::Test, test::UpdateFixture {
  std::shared_ptr<update::PendingUpdateSlot> slot = std::make_shared<update::PendingUpdateSlot>();
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<platform::FakeNotifier> notifier = std::make_shared<platform::FakeNotifier>();
  log::Capture capture;

  void run(const update::UpdaterConfig& c) { run_auto_update(c, slot, events, notifier); }
  void run() { run(config()); }
  // This task's log lines, from the target on.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : capture.lines())
      if (auto at = l.find("[taliro_lib]["); at != std::string::npos) out.push_back(l.substr(at));
    return out;
  }
  bool pending() {
    auto lock = slot->lock();
    return slot->update.has_value();
  }
};

TEST_F(AutoUpdateFixture, NoNewerVersionLogsTwoLinesAndNothingElse) {
  publish("1.0.0");
  run();
  EXPECT_EQ(lines(), (std::vector<std::string>{"[taliro_lib][INFO] 自動アップデートチェックを開始します...",
                                               "[taliro_lib][INFO] 最新バージョンです。"}));
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(notifier->shown().empty());
  EXPECT_FALSE(pending());
}

TEST_F(AutoUpdateFixture, AVerifiedNewerPackageWaitsInTheSlotAndIsAnnounced) {
  publish("1.0.1");
  run();
  EXPECT_EQ(events->payloads("update-ready"), std::vector<Json>{Json("1.0.1")});
  {
    auto lock = slot->lock();
    ASSERT_TRUE(slot->update);
    EXPECT_EQ(slot->update->descriptor.version, "1.0.1");
    EXPECT_EQ(slot->update->package, package);
  }
  const auto l = lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1], "[taliro_lib][INFO] アップデート v1.0.1 をダウンロードしています...");
  EXPECT_EQ(l[2], "[taliro_lib][INFO] ダウンロード完了");
  EXPECT_EQ(l[3], fmt::format("[taliro_lib][INFO] v1.0.1 のダウンロード完了 ({} bytes)。ユーザー確認を待ちます",
                              package.size()));
  EXPECT_TRUE(notifier->shown().empty());
}

TEST_F(AutoUpdateFixture, ARefusedDownloadIsLoggedAndNotifiedAndNothingIsAnnounced) {
  const test::MinisignSigner stranger;
  const std::string good = test::archive_bytes(test::package_entries("1.0.1"));
  const std::string comment = test::trusted_comment_for("orevani-1.0.1-linux-x86_64.tar.gz");
  std::string tampered = signer.sign(good, comment);
  tampered.replace(tampered.find("file:"), 5, "file:x");
  struct Case {
    const char* what;
    std::string signature;
    int status;
    bool body_read;
  };
  const std::vector<Case> cases = {
      {"bad signature", signer.sign("other", comment), 200, true},
      {"wrong key id", stranger.sign(good, comment), 200, true},
      {"tampered trusted comment", tampered, 200, true},
      {"equal version replayed", signer.sign(good, test::trusted_comment_for("orevani-1.0.0-linux-x86_64.tar.gz")),
       200, true},
      {"older version replayed", signer.sign(good, test::trusted_comment_for("orevani-0.9.0-linux-x86_64.tar.gz")),
       200, true},
      {"missing package", signer.sign(good, comment), 404, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events->clear();
    auto before = notifier->shown().size();
    auto from = lines().size();
    publish("1.0.1", good, c.signature);
    package_status = c.status;
    run();
    std::vector<std::string> l = lines();
    l.erase(l.begin(), l.begin() + static_cast<long>(std::min(from, l.size())));
    ASSERT_EQ(l.size(), c.body_read ? 4u : 3u);
    EXPECT_EQ(l[2] == "[taliro_lib][INFO] ダウンロード完了", c.body_read);
    const std::string& failed = l.back();
    ASSERT_TRUE(failed.starts_with("[taliro_lib][ERROR] ダウンロード失敗: ")) << failed;
    const std::string reason = failed.substr(std::string("[taliro_lib][ERROR] ダウンロード失敗: ").size());
    if (c.status == 404) {
      EXPECT_EQ(reason, "Download request failed with status: 404 Not Found");
    }
    const auto shown = notifier->shown();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().title, "Orevani アップデート");
    EXPECT_EQ(shown.back().body, "ダウンロードに失敗しました: " + reason);
    EXPECT_TRUE(events->payloads("update-ready").empty());
    EXPECT_FALSE(pending());
  }
}

TEST_F(AutoUpdateFixture, CheckFailuresOnlyWarn) {
  auto bad_key = config();
  bad_key.pubkey = "RWQ=";
  run(bad_key);
  auto broken = config();
  broken.endpoint = server.base_url() + "/missing.json";
  run(broken);
  const auto l = lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_TRUE(l[1].starts_with("[taliro_lib][WARN] Updater取得失敗: the update public key is unusable")) << l[1];
  EXPECT_EQ(l[3], "[taliro_lib][WARN] アップデートチェック失敗: update manifest request failed with status: 404 Not Found");
  EXPECT_TRUE(notifier->shown().empty());
  EXPECT_TRUE(events->events().empty());
}

}  // namespace
}  // namespace orevani
