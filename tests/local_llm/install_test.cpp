#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "app/environment.h"
#include "core/logging.h"
#include "local_llm/local_llm.h"
#include "testing/archive_builder.h"
#include "testing/log_capture.h"
#include "testing/release_site.h"
#include "testing/fake_process_supervisor.h"
#include "testing/mock_http_server.h"
#include "testing/temp_dir.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

namespace orevani::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ArchiveEntry::Kind;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct LocalLlmInstall : ::testing::Test {
  ~LocalLlmInstall() override { site.gate = true; }
  AppResult<void> install(LocalLlmRelease release) {
    LocalLlmInstallOptions options;
    options.release = std::move(release);
    options.max_archive_bytes = archive_ceiling;
    return download_binary(manager, options, [this](const OllamaProgress& p) {
      std::lock_guard lock(mutex);
      events.push_back(p);
      if (on_progress) on_progress(p);
    });
  }
  std::vector<std::string> phases() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (out.empty() || out.back() != e.phase) out.push_back(e.phase);
    return out;
  }
  fs::path base() const { return manager.base_dir(); }
  fs::path version_dir() const { return base() / "0.21.0"; }

  TempDir dir;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  // An install asks no server anything: a closed port.
  OllamaManager manager{dir / "ollama", std::make_shared<FakeProcessSupervisor>(), clock, "http://127.0.0.1:9"};
  ReleaseSite site{archive_bytes(release_entries())};
  std::mutex mutex;
  std::vector<OllamaProgress> events;
  std::function<void(const OllamaProgress&)> on_progress;
  std::uint64_t archive_ceiling = kLocalLlmArchiveCeiling;
  log::Capture logs;
};

TEST_F(LocalLlmInstall, InstallsTheServerCheckedAgainstTheReleaseChecksumList) {
  for (bool with_length : {false, true}) {
    SCOPED_TRACE(with_length ? "with a length" : "without a length");
    fs::remove_all(base());
    events.clear();
    site.with_length = with_length;
    fs::create_directories(version_dir() / "bin");
    std::ofstream(version_dir() / "leftover.txt") << "from a failed attempt";

    ASSERT_TRUE(install(site.release()).has_value());

    EXPECT_EQ(phases(), (std::vector<std::string>{"binary", "extracting"}));
    const std::uint64_t size = site.archive().size();
    for (const auto& e : events) {
      if (e.phase != "binary") continue;
      EXPECT_EQ(e.total, with_length ? size : 0u);
      if (!with_length) EXPECT_EQ(e.percentage, 0.0);
    }
    const auto last_binary = events[events.size() - 2];
    EXPECT_EQ(last_binary.downloaded, size);
    EXPECT_EQ(last_binary.percentage, with_length ? 100.0 : 0.0);
    EXPECT_EQ(events.back().downloaded, 0u);

    EXPECT_TRUE(manager.is_binary_installed());
    EXPECT_EQ(read_file(manager.binary_path()), read_file(OREVANI_FAKE_OLLAMA));
    EXPECT_EQ(mode_of(manager.binary_path()), 0755u);
    EXPECT_EQ(read_file(version_dir() / "lib/ollama/libggml-base.so"), "library");
    // The directory holds the release and nothing else: no archive, no leftovers of earlier attempts.
    EXPECT_FALSE(fs::exists(version_dir() / "leftover.txt"));
    EXPECT_FALSE(fs::exists(version_dir() / "ollama.tar.gz"));
    EXPECT_FALSE(fs::exists(base() / "0.21.0.extracting"));
    EXPECT_TRUE(logs.contains("Ollamaバイナリのダウンロードが完了しました"));
  }
}

TEST_F(LocalLlmInstall, AMissingAssetIsA404AndEmitsNothing) {
  site.missing = true;
  auto r = install(site.release(sha256_hex(site.archive())));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Ollamaサーバーエラー: ダウンロードエラー: HTTP 404 Not Found");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(manager.is_binary_installed());
}

TEST_F(LocalLlmInstall, NothingIsUnpackedWithoutAMatchingDigest) {
  struct Case {
    const char* what;
    std::string pin;
    bool list_served;
    std::string listing;
    std::string error_start;
    int archive_requests;
  };
  const std::vector<Case> cases = {
      {"a pinned digest that differs", std::string(64, '0'), true, "",
       "Ollamaサーバーエラー: SHA-256ダイジェストが一致しません: expected 0000", 1},
      {"the listed digest differs", "", true, std::string(64, 'b') + "  ollama-linux-amd64.tar.gz\n",
       "Ollamaサーバーエラー: SHA-256ダイジェストが一致しません: expected bbbb", 1},
      {"no checksum list", "", false, "",
       "Ollamaサーバーエラー: SHA-256ダイジェストを取得できないためインストールを中止しました: ", 0},
      {"the list does not name the asset", "", true, std::string(64, 'c') + "  ollama-linux-arm64.tar.gz\n",
       "Ollamaサーバーエラー: SHA-256ダイジェストを取得できないためインストールを中止しました: ", 0},
      // A pinned text that is no SHA-256 digest checks nothing: refused before any request.
      {"a pinned text that is no digest", "not a digest", true, "", "Ollamaサーバーエラー: 不正なハッシュ値です: not a digest",
       0},
      {"a pinned SHA-1 digest", std::string(40, 'a'), true, "",
       "Ollamaサーバーエラー: 不正なハッシュ値です: " + std::string(40, 'a'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    site.archive_requests = 0;
    site.list_served = c.list_served;
    site.set_listing(c.listing);
    auto r = install(site.release(c.pin));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.error_start)) << r.error().message();
    EXPECT_EQ(site.archive_requests.load(), c.archive_requests);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.phase == "extracting"; }), 0);
    // The archive is gone and nothing was unpacked.
    EXPECT_FALSE(fs::exists(version_dir() / "ollama.tar.gz"));
    EXPECT_FALSE(fs::exists(version_dir() / "ollama.tar.gz.partial"));
    EXPECT_FALSE(fs::exists(version_dir() / "bin"));
    EXPECT_FALSE(fs::exists(base() / "0.21.0.extracting"));
  }
}

TEST_F(LocalLlmInstall, AnArchiveWithoutTheServerLeavesEveryInstallAsItWas) {
  site.set_archive(archive_bytes({{"lib/ollama/libggml-base.so", Kind::File, "library", "", 0644}}));
  fs::create_directories(base() / "Ollama.app/Contents");
  fs::create_directories(version_dir());
  std::ofstream(version_dir() / "earlier.txt") << "kept";
  auto r = install(site.release());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Ollamaサーバーエラー: バイナリのダウンロード後にollamaが見つかりません");
  EXPECT_TRUE(fs::is_directory(base() / "Ollama.app/Contents"));
  EXPECT_EQ(read_file(version_dir() / "earlier.txt"), "kept");
  EXPECT_FALSE(logs.contains("旧 Ollama"));
  // The downloaded archive and the half unpack go with the failure: nothing resumes from them.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(base())) left.push_back(fs::relative(e.path(), base()).string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"0.21.0", "0.21.0/earlier.txt", "Ollama.app", "Ollama.app/Contents"}));
}

TEST_F(LocalLlmInstall, HostileEntriesAreRefusedAndNothingLandsOutside) {
  struct Case {
    const char* what;
    ArchiveEntry entry;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a step above the root", {"../x", Kind::File, "escaped"}, "Ollamaサーバーエラー: ZIP展開失敗: Invalid file path"},
      {"an absolute name", {"/tmp/x", Kind::File, "escaped"}, "Ollamaサーバーエラー: ZIP展開失敗: Invalid file path"},
      {"a link leading out", {"bin/x", Kind::Symlink, "", "../../x"},
       "Ollamaサーバーエラー: ZIP展開失敗: Invalid symlink target path"},
      {"a FIFO", {"bin/x", Kind::Fifo}, "Ollamaサーバーエラー: ZIP展開失敗: FIFO refused: bin/x"},
      {"a device", {"bin/x", Kind::CharDevice}, "Ollamaサーバーエラー: ZIP展開失敗: character device refused: bin/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto entries = release_entries();
    entries.insert(entries.begin() + 1, c.entry);
    site.set_archive(archive_bytes(entries));
    auto r = install(site.release());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_FALSE(fs::exists(base() / "x"));
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(manager.is_binary_installed());
  }
}

TEST_F(LocalLlmInstall, StoredModesKeepOnlyPermissionBits) {
  auto entries = release_entries();
  entries.push_back({"bin/helper", Kind::File, "x", "", 06777});
  site.set_archive(archive_bytes(entries));
  ASSERT_TRUE(install(site.release()).has_value());
  const mode_t umask_bits = ::umask(0);
  ::umask(umask_bits);
  // setuid, setgid and sticky are gone; the permission bits stay, narrowed by the umask as usual.
  EXPECT_EQ(mode_of(version_dir() / "bin/helper"), 0777u & ~umask_bits);
}

TEST_F(LocalLlmInstall, AnOlderInstallGoesOnlyAfterASuccessfulOne) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"a single file", [](const fs::path& p) { std::ofstream(p) << "old"; }, "旧 Ollama (バイナリ) を削除しました: "},
      {"a bundle",
       [](const fs::path& p) {
         fs::create_directories(p / "Contents/Resources");
         std::ofstream(p / "Contents/Resources/ollama") << "old";
       },
       "旧 Ollama (バンドル) を削除しました: "},
      {"nothing", [](const fs::path&) {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log::Capture lines;
    fs::create_directories(base());
    c.make(old_install_path(base()));
    ASSERT_TRUE(install(site.release()).has_value());
    EXPECT_FALSE(fs::exists(old_install_path(base())));
    if (c.log.empty()) EXPECT_FALSE(lines.contains("旧 Ollama"));
    else EXPECT_TRUE(lines.contains(c.log + old_install_path(base()).string()));
  }
}

TEST_F(LocalLlmInstall, ACancelOrAStallMidBodyEndsTheDownload) {
  struct Case {
    const char* what;
    std::function<void()> act;  // after the first piece, while nothing more arrives
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"cancel", [&] { manager.cancel_flag()->store(true); }, "Ollamaサーバーエラー: キャンセルされました"},
      {"stall", [&] { clock->advance(61s); }, "Ollamaサーバーエラー: ダウンロードエラー: no data received for 60"},
  };
  site.hold_after_first_piece = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    site.gate = false;
    std::atomic<bool> acted{false};
    on_progress = [&](const OllamaProgress&) {
      if (!acted.exchange(true)) c.act();
    };
    auto fut = std::async(std::launch::async, [&] { return install(site.release(sha256_hex(site.archive()))); });
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    auto r = fut.get();
    site.gate = true;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.error_start)) << r.error().message();
    EXPECT_EQ(phases(), std::vector<std::string>{"binary"});
    EXPECT_FALSE(fs::exists(version_dir() / "ollama.tar.gz.partial"));
    EXPECT_FALSE(manager.is_binary_installed());
  }
}

// A host whose body never ends, or that announces more than the archive may be, is stopped at the
// bound (the release's pinned size, else the ceiling) and leaves nothing on the disk.
TEST_F(LocalLlmInstall, AnArchivePastItsBoundIsStoppedAndLeavesNothing) {
  constexpr std::uint64_t kBound = 1 << 20;
  const std::string piece(64 * 1024, 'x');
  MockHttpServer host;
  // "Endless" until well past the bound, so that a download without one fails the test (on the
  // digest) instead of filling the disk.
  host.get("/endless/ollama-linux-amd64.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/gzip", [&](size_t offset, httplib::DataSink& sink) {
      if (offset > 8 * kBound) {
        sink.done();
        return true;
      }
      return sink.write(piece.data(), piece.size());
    });
  });
  host.get("/announced/ollama-linux-amd64.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBound + 1, "application/gzip", [&](size_t offset, size_t, httplib::DataSink& sink) {
      return sink.write(piece.data(), std::min<std::size_t>(piece.size(), kBound + 1 - offset));
    });
  });
  host.start();
  struct Case {
    const char* what;
    const char* path;
    bool pinned;  // the release pins the size, else the ceiling bounds it
    std::string error;
  };
  const std::string passed = fmt::format("Ollamaサーバーエラー: ダウンロードエラー: the body passed {} bytes", kBound);
  const std::string announced =
      fmt::format("Ollamaサーバーエラー: ダウンロードエラー: announced {} bytes, more than {}", kBound + 1, kBound);
  const std::vector<Case> cases = {
      {"an endless body past the ceiling", "/endless", false, passed},
      {"an announced length past the ceiling", "/announced", false, announced},
      {"an endless body past the pinned size", "/endless", true, passed},
      {"an announced length past the pinned size", "/announced", true, announced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(base());
    events.clear();
    // Left by an attempt that ended in a crash.
    fs::create_directories(version_dir());
    std::ofstream(version_dir() / "ollama.tar.gz.partial") << "left by a crash";
    LocalLlmRelease release{host.base_url() + c.path + "/ollama-linux-amd64.tar.gz", std::string(64, 'a')};
    if (c.pinned) release.size = kBound;
    archive_ceiling = c.pinned ? 64 * kBound : kBound;
    auto r = install(release);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    std::uint64_t most = 0;
    for (const auto& e : events) most = std::max(most, e.downloaded);
    EXPECT_LE(most, kBound);
    EXPECT_EQ(phases(), c.path == std::string_view("/endless") ? std::vector<std::string>{"binary"}
                                                               : std::vector<std::string>{});
    EXPECT_FALSE(manager.is_binary_installed());
    // Nothing left: no archive, no partial file, nothing unpacked.
    std::uint64_t left = 0;
    for (const auto& e : fs::recursive_directory_iterator(base()))
      if (e.is_regular_file()) left += e.file_size();
    EXPECT_EQ(left, 0u);
    EXPECT_FALSE(fs::exists(version_dir() / "ollama.tar.gz.partial"));
  }
}

TEST_F(LocalLlmInstall, ASecondInstallIsRefusedWhileOneRuns) {
  site.hold_after_first_piece = true;
  std::promise<void> first_piece;
  std::atomic<bool> once{false};
  on_progress = [&](const OllamaProgress&) {
    if (!once.exchange(true)) first_piece.set_value();
  };
  auto running = std::async(std::launch::async, [&] { return install(site.release(sha256_hex(site.archive()))); });
  ASSERT_EQ(first_piece.get_future().wait_for(10s), std::future_status::ready);
  auto second = install(site.release());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Ollamaサーバーエラー: Ollamaバイナリのダウンロードは既に実行中です");
  manager.cancel_flag()->store(true);
  EXPECT_FALSE(running.get());
  site.gate = true;
  // The slot is free again.
  site.hold_after_first_piece = false;
  EXPECT_TRUE(install(site.release()).has_value());
}

TEST(LocalLlmRelease, TheChecksumListIsTrustedOnlyOverHttpsOrLoopback) {
  struct Case {
    std::string asset;
    std::optional<std::string> list;
  };
  const std::vector<Case> cases = {
      {"https://example.org/o/r/releases/download/v0.21.0/ollama-linux-amd64.tar.zst",
       "https://example.org/o/r/releases/download/v0.21.0/sha256sum.txt"},
      {"http://127.0.0.1:8080/v1/a.tgz?x=1", "http://127.0.0.1:8080/v1/sha256sum.txt"},
      {"http://localhost/a.tgz", "http://localhost/sha256sum.txt"},
      {"http://[::1]:9/r/a.tgz", "http://[::1]:9/r/sha256sum.txt"},
      {"http://example.org/a.tgz", std::nullopt},
      {"http://127.0.0.1.example.org/a.tgz", std::nullopt},
      {"ftp://127.0.0.1/a.tgz", std::nullopt},
      {"https://example.org", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(checksum_list_url(c.asset), c.list) << c.asset;

  const std::string a(64, 'a'), b(64, 'B');
  const std::string list = "garbage\n" + a + "  ./ollama-darwin.tgz\r\n" + b + " *ollama-linux-amd64.tar.zst\n" +
                           "1234  ollama-linux-arm64.tar.zst\n";
  EXPECT_EQ(find_listed_sha256(list, "ollama-linux-amd64.tar.zst"), std::string(64, 'b'));
  EXPECT_EQ(find_listed_sha256(list, "ollama-darwin.tgz"), a);
  EXPECT_EQ(find_listed_sha256(list, "ollama-linux-arm64.tar.zst"), std::nullopt);  // not a digest
  EXPECT_EQ(find_listed_sha256(list, "ollama"), std::nullopt);
}

TEST(LocalLlmRelease, AnotherAddressDropsTheBuiltInDigest) {
  const LocalLlmRelease built_in = LocalLlmRelease::built_in();
  EXPECT_TRUE(built_in.url.starts_with("https://"));
  {
    ScopedEnv url(kLocalLlmReleaseUrlEnv, "http://127.0.0.1:1/a.tgz");
    ScopedEnv sha(kLocalLlmReleaseSha256Env, "");
    const auto r = read_environment().local_llm.release;
    EXPECT_EQ(r.url, "http://127.0.0.1:1/a.tgz");
    EXPECT_EQ(r.sha256, "");
  }
  {
    ScopedEnv url(kLocalLlmReleaseUrlEnv, "http://127.0.0.1:1/a.tgz");
    ScopedEnv sha(kLocalLlmReleaseSha256Env, std::string(64, 'f'));
    EXPECT_EQ(read_environment().local_llm.release.sha256, std::string(64, 'f'));
  }
}

}  // namespace
}  // namespace orevani::test
