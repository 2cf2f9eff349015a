#include "updates/updates.h"

#include <gtest/gtest.h>

#include "core/install_paths.h"
#include "testing/disk_full.h"
#include "testing/update_fixture.h"
#include "testing/wait.h"

namespace orevani {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using update::Updater;
using update::Version;

TEST(UpdateVersion, ParsesVersionsAndRefusesOtherText) {
  for (const char* good : {"1.0.0", "v2.10.3", "1.0.0-beta.2", "1.0.0+build.5", "1.0.0-rc-1+x"})
    EXPECT_TRUE(Version::parse(good)) << good;
  for (const char* bad : {"", "1.0", "1.0.0.0", "1..0", "a.b.c", "1.0.0-", "1.0.0+", "1.0.0-be$ta", "-1.0.0", " 1.0.0",
                          "99999999999999999999.0.0"})
    EXPECT_FALSE(Version::parse(bad)) << bad;
}

TEST(UpdateVersion, OrdersAsReleasesDo) {
  // Each is older than the next.
  const std::vector<const char*> ascending = {"0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0", "1.0.1", "1.2.0", "1.10.0",
                                              "2.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(*Version::parse(ascending[i]), *Version::parse(ascending[i + 1])) << ascending[i];
    EXPECT_GT(*Version::parse(ascending[i + 1]), *Version::parse(ascending[i])) << ascending[i];
  }
  EXPECT_EQ(*Version::parse("v1.0.0+a"), *Version::parse("1.0.0+b"));
}

struct UpdaterFixture : ::testing::Test, test::UpdateFixture {
  Updater updater() {
    auto u = Updater::create(config());
    if (!u) throw std::runtime_error(u.error());
    return std::move(*u);
  }
  // Everything beside the install: nothing may be left over after an install, good or bad.
  std::vector<std::string> beside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root.parent_path())) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(UpdaterFixture, AnUnusableConfigurationIsRefusedUpFront) {
  auto c = config();
  c.pubkey = "not a key";
  EXPECT_FALSE(Updater::create(c));
  c = config();
  c.endpoint = "file:///etc/passwd";
  EXPECT_FALSE(Updater::create(c));
}

TEST_F(UpdaterFixture, OnlyANewerVersionIsAnUpdate) {
  for (const char* version : {"1.0.0", "0.9.9", "1.0.0-rc.1"}) {
    publish(version);
    auto r = updater().check();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r) << version;
  }
  publish("1.0.1");
  auto r = updater().check();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->version, "1.0.1");
  EXPECT_EQ((*r)->notes, "fixes");
  EXPECT_EQ((*r)->pub_date, "2026-12-01T00:00:00Z");
  EXPECT_EQ((*r)->url, server.base_url() + "/orevani.tar.gz");
  EXPECT_EQ((*r)->signature, signature);
  EXPECT_EQ(server.requests().back().header("Accept"), "application/json");
}

TEST(UpdaterCheck, ABrokenManifestIsACheckFailure) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"missing", 404, "", "update manifest request failed with status: 404 Not Found"},
      {"not JSON", 200, "<html>", "not valid JSON"},
      {"not an object", 200, "[1]", "not a JSON object"},
      {"no version", 200, R"({"platforms":{}})", "has no version"},
      {"bad version", 200, R"({"version":"soon"})", "`soon` is not a version"},
      {"no platform", 200, R"({"version":"1.0.1","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "no package for linux-x86_64"},
      {"no url", 200, R"({"version":"1.0.1","platforms":{"linux-x86_64":{"signature":"s"}}})", "lacks its url"},
      {"huge", 200, std::string(2 << 20, ' '), "larger than"},
  };
  const test::MinisignSigner signer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::MockHttpServer server;
    server.get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    server.start();
    update::UpdaterConfig config;
    config.endpoint = server.base_url() + "/latest.json";
    config.pubkey = signer.public_key_setting();
    config.current_version = "1.0.0";
    auto r = Updater::create(config)->check();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

TEST_F(UpdaterFixture, AGoodPackageDownloadsWholeAndVerifies) {
  publish("1.0.1");
  auto found = updater().check();
  ASSERT_TRUE(found && *found);
  bool finished = false;
  std::uint64_t last_total = 0;
  auto bytes = updater().download(
      **found, [&](std::uint64_t, std::uint64_t total) { last_total = total; }, [&] { finished = true; });
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package);
  EXPECT_TRUE(finished);
  EXPECT_EQ(last_total, package.size());
  EXPECT_EQ(server.requests().back().header("Accept"), "application/octet-stream");
}

TEST_F(UpdaterFixture, ForgedStaleOrMislabelledPackagesAreRefused) {
  const test::MinisignSigner stranger;
  const std::string good = test::archive_bytes(test::package_entries("1.0.1"));
  const std::string comment = test::trusted_comment_for("orevani-1.0.1-linux-x86_64.tar.gz");
  auto tampered = [&](std::string sig) { return sig.replace(sig.find("timestamp:"), 10, "timestamp:9"); };
  struct Case {
    const char* what;
    std::string signature;
    const char* error;
    bool finished;  // the body arrived before the refusal
  };
  const std::vector<Case> cases = {
      {"signature over other bytes", signer.sign(good + "x", comment), "the package signature does not verify", true},
      {"another key", stranger.sign(good, comment), "not with the trusted key", true},
      {"tampered trusted comment", tampered(signer.sign(good, comment)), "trusted comment's signature", true},
      // Genuinely signed old packages replayed under a newer manifest.
      {"equal version", signer.sign(good, test::trusted_comment_for("orevani-1.0.0-linux-x86_64.tar.gz")),
       "not newer than the running 1.0.0", true},
      {"older version", signer.sign(good, test::trusted_comment_for("orevani-0.9.0-linux-x86_64.tar.gz")),
       "not newer than the running 1.0.0", true},
      {"other newer version", signer.sign(good, test::trusted_comment_for("orevani-1.0.2-linux-x86_64.tar.gz")),
       "announces 1.0.1", true},
      {"other platform", signer.sign(good, test::trusted_comment_for("orevani-1.0.1-darwin-aarch64.tar.gz")),
       "not an update package for linux-x86_64", true},
      {"no file name", signer.sign(good, "timestamp:1"), "names no package file", true},
      {"not a signature", "hello", "unusable", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish("1.0.1", good, c.signature);
    auto found = updater().check();
    ASSERT_TRUE(found && *found);
    bool finished = false;
    auto r = updater().download(**found, {}, [&] { finished = true; });
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_EQ(finished, c.finished);
  }
}

TEST_F(UpdaterFixture, DownloadFailuresNameTheirCause) {
  publish("1.0.1");
  auto found = *updater().check();
  ASSERT_TRUE(found);
  package_status = 404;
  auto r = updater().download(*found, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download request failed with status: 404 Not Found");

  package_status = 200;
  auto small = config();
  small.max_package_bytes = 16;
  r = Updater::create(small)->download(*found, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the package is larger than 16 bytes");
}

TEST_F(UpdaterFixture, InstallSwapsTheNewTreeInAndLeavesNothingBeside) {
  const std::string bytes = test::archive_bytes(test::package_entries("1.0.1"));
  auto exe = updater().install({}, bytes);
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, root / "bin" / "orevani");
  EXPECT_EQ(installed(), "1.0.1");
  EXPECT_TRUE(install::is_portable(root));
  EXPECT_EQ(fs::status(*exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(beside(), std::vector<std::string>{"orevani"});
}

TEST_F(UpdaterFixture, ABadPackageLeavesTheOldTreeAsItWas) {
  const std::string top = "orevani-1.0.1-linux-x86_64/";
  auto with = [&](std::vector<ArchiveEntry> extra) {
    auto e = test::package_entries("1.0.1");
    e.insert(e.end(), extra.begin(), extra.end());
    return test::archive_bytes(e);
  };
  struct Case {
    const char* what;
    std::string package;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"escaping entry", with({{"../../evil", ArchiveEntry::Kind::File, "x"}}), "cannot unpack the package"},
      {"link out", with({{top + "lib", ArchiveEntry::Kind::Symlink, "", "/usr/lib"}}), "cannot unpack the package"},
      {"two top directories", with({{"other/", ArchiveEntry::Kind::Dir}}), "exactly one top directory"},
      {"no executable",
       test::archive_bytes({{top, ArchiveEntry::Kind::Dir}, {top + "share/orevani/portable", ArchiveEntry::Kind::File}}),
       "no executable bin/orevani"},
      {"truncated", test::archive_bytes(test::package_entries("1.0.1")).substr(0, 40), "cannot unpack the package"},
      {"not an archive", "plain text", "cannot unpack the package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = updater().install({}, c.package);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_EQ(installed(), "1.0.0");
    EXPECT_EQ(beside(), std::vector<std::string>{"orevani"});
    EXPECT_FALSE(fs::exists(dir.path() / "evil"));
  }
}

// A new version takes the install's name only once every file of it is on the disk.
TEST_F(UpdaterFixture, AFailedFlushInstallsNothing) {
  test::SyncFails failing(root.parent_path());
  auto r = updater().install({}, test::archive_bytes(test::package_entries("1.0.1")));
  ASSERT_FALSE(r) << "installed although nothing could be flushed";
  EXPECT_NE(r.error().find("cannot flush"), std::string::npos) << r.error();
  EXPECT_GT(failing.refused(), 0u);
  EXPECT_EQ(installed(), "1.0.0");
  EXPECT_EQ(beside(), std::vector<std::string>{"orevani"});
}

TEST_F(UpdaterFixture, ASystemInstallIsNeverReplaced) {
  fs::remove(install::share_dir(root) / "portable");
  auto r = updater().install({}, test::archive_bytes(test::package_entries("1.0.1")));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not a portable install"), std::string::npos) << r.error();
  EXPECT_EQ(installed(), "1.0.0");
}

}  // namespace
}  // namespace orevani
