#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/clock.h"
#include "support/http.h"
#include "testing/disk_full.h"
#include "testing/mock_http_server.h"
#include "testing/temp_dir.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

namespace orevani {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sha_hex(const std::string& data, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

// Lets a server handler hold its answer until the test opens it (or ten seconds pass).
struct Gate {
  std::atomic<bool> open{false};
  void wait() const { test::eventually([&] { return open.load(); }, 10s); }
};

TEST(HttpDownload, WritesThePartialFileThenVerifiesAndRenames) {
  std::string body(2'500'000, 'q');  // more than the digest's hand-over buffers
  for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>(i);
  test::MockHttpServer server;
  server.get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file.bin"); });
  server.get("/file.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.start();
  test::TempDir dir;
  std::ofstream(dir / "file.bin") << "previous";

  struct Case {
    const char* what;
    std::optional<http::ExpectedDigest> digest;
    bool keep_partial;
    std::optional<http::DownloadFailure> failure;
  };
  const std::vector<Case> cases = {
      {"no digest", std::nullopt, false, std::nullopt},
      {"SHA-1 in capitals", http::ExpectedDigest{http::DigestAlgorithm::Sha1, [&] {
         auto h = sha_hex(body, EVP_sha1());
         for (auto& c : h) c = static_cast<char>(std::toupper(c));
         return h;
       }()},
       false, std::nullopt},
      {"SHA-256 kept as partial", http::ExpectedDigest{http::DigestAlgorithm::Sha256, sha_hex(body, EVP_sha256())}, true,
       std::nullopt},
      {"wrong digest", http::ExpectedDigest{http::DigestAlgorithm::Sha1, std::string(40, '0')}, false,
       http::DownloadFailure::Digest},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "file.bin.partial");
    std::ofstream(dir / "file.bin") << "previous";
    http::DownloadRequest req;
    req.url = server.base_url() + "/old";
    req.destination = dir / "file.bin";
    req.digest = c.digest;
    req.keep_partial = c.keep_partial;
    std::uint64_t announced = 0, last_written = 0;
    req.on_response = [&](std::uint64_t total) {
      announced = total;
      EXPECT_FALSE(fs::exists(dir / "file.bin.partial"));  // created after the status is known
    };
    req.on_chunk = [&](std::uint64_t written, std::uint64_t, Clock::TimePoint) { last_written = written; };
    auto r = http::download_to_file(req);
    EXPECT_EQ(announced, body.size()) << c.what;
    EXPECT_EQ(last_written, body.size()) << c.what;
    if (c.failure) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().failure, *c.failure) << c.what;
      EXPECT_EQ(test::read_file(dir / "file.bin"), "previous") << c.what;  // nothing bad put in place
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_EQ(r->bytes, body.size());
    EXPECT_EQ(r->status, 200);
    if (c.keep_partial) {
      EXPECT_EQ(r->file, dir / "file.bin.partial");
      EXPECT_EQ(test::read_file(dir / "file.bin"), "previous");
    } else {
      EXPECT_EQ(r->file, dir / "file.bin");
      EXPECT_FALSE(fs::exists(dir / "file.bin.partial"));
    }
    EXPECT_EQ(test::read_file(r->file), body) << c.what;
  }
}

TEST(HttpDownload, ABodyPastTheBoundIsStoppedAndLeavesNoFile) {
  constexpr std::uint64_t kBound = 1'000'000;
  const std::string piece(64 * 1024, 'e');
  test::MockHttpServer server;
  // Chunks for as long as the client takes them, up to four times the bound (a client without the
  // bound then takes it all and fails the test instead of filling the disk).
  server.get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset > 4 * kBound) {
        sink.done();
        return true;
      }
      return sink.write(piece.data(), piece.size());
    });
  });
  server.get("/announced", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBound + 1, "application/octet-stream", [&](size_t, size_t, httplib::DataSink& sink) {
      return sink.write(piece.data(), piece.size());
    });
  });
  server.get("/exact", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kBound, 'x'), "application/octet-stream");
  });
  server.start();
  test::TempDir dir;

  // The transfer hands over up to 256 KiB at a time; the piece that would pass the bound is refused.
  constexpr std::uint64_t kNear = kBound - 256 * 1024;
  struct Case {
    const char* path;
    bool fits;
    std::uint64_t least_written;  // before the stop
  };
  for (const auto& c : {Case{"/endless", false, kNear}, Case{"/announced", false, 0}, Case{"/exact", true, kBound}}) {
    SCOPED_TRACE(c.path);
    http::DownloadRequest req;
    req.url = server.base_url() + c.path;
    req.destination = dir / "f";
    req.max_bytes = kBound;
    bool responded = false;
    std::uint64_t written = 0;
    req.on_response = [&](std::uint64_t) { responded = true; };
    req.on_chunk = [&](std::uint64_t w, std::uint64_t, Clock::TimePoint) { written = w; };
    auto r = http::download_to_file(req);
    EXPECT_LE(written, kBound);
    EXPECT_GE(written, c.least_written);
    if (c.fits) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(fs::file_size(dir / "f"), kBound);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().failure, http::DownloadFailure::TooLarge);
    EXPECT_EQ(r.error().status, 200);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // A length past the bound is refused before the file exists.
    EXPECT_EQ(responded, std::string_view(c.path) == "/endless");
  }
}

TEST(HttpDownload, AFileThatCannotBeFlushedIsNotPutInPlace) {
  test::MockHttpServer server;
  server.get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100'000, 'f'), "application/octet-stream");
  });
  server.start();
  test::TempDir dir;
  std::ofstream(dir / "file.bin") << "previous";
  http::DownloadRequest req;
  req.url = server.base_url() + "/file.bin";
  req.destination = dir / "file.bin";
  test::SyncFails failing(dir.path());
  auto r = http::download_to_file(req);
  ASSERT_FALSE(r) << "put in place unflushed";
  EXPECT_EQ(r.error().failure, http::DownloadFailure::Flush);
  EXPECT_EQ(r.error().message, std::generic_category().message(EIO));
  EXPECT_EQ(test::read_file(dir / "file.bin"), "previous");
}

TEST(HttpDownload, AnErrorStatusCreatesNoFile) {
  test::MockHttpServer server;
  server.get("/teapot", [](const httplib::Request&, httplib::Response& res) {
    res.status = 418;
    res.set_content("short and stout", "text/plain");
  });
  server.start();
  test::TempDir dir;
  http::DownloadRequest req;
  req.url = server.base_url() + "/missing";
  req.destination = dir / "f";
  auto r = http::download_to_file(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, http::DownloadFailure::Status);
  EXPECT_EQ(r.error().message, "404 Not Found");
  EXPECT_EQ(r.error().status, 404);
  req.url = server.base_url() + "/teapot";
  EXPECT_EQ(http::download_to_file(req).error().message, "418 I'm a teapot");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(http::reason_phrase(599), "<unknown status code>");
}

// Bytes in the files below `dir`: what a failed download still holds of the disk.
std::uint64_t bytes_below(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// Nothing resumes from a partial file, so every failure removes it and gives its room back, and a
// download starts by removing one an earlier run (a crash, say) left.
TEST(HttpDownload, AFailedDownloadLeavesNoPartialFile) {
  constexpr std::size_t kBody = 1'000'000;
  constexpr std::uint64_t kBound = 1'000'000;
  const std::string body(kBody, 'b');
  Gate gate;
  test::MockHttpServer server;
  server.get("/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.get("/cut", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBody, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset >= 300'000) return false;  // drops the connection
      return sink.write(body.data(), 100'000);
    });
  });
  server.get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBody, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) {
        gate.wait();
        return false;
      }
      return sink.write(body.data(), 1000);
    });
  });
  // No body may follow 204, so whatever length it announces is never met.
  server.get("/no-content", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    res.set_header("Content-Length", "1000");
  });
  server.get("/announced", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBound + 1, "application/octet-stream",
                             [&](size_t, size_t, httplib::DataSink& sink) { return sink.write(body.data(), 65536); });
  });
  server.get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset > 4 * kBound) {  // a client without the bound fails the test instead of the disk
        sink.done();
        return true;
      }
      return sink.write(body.data(), 65536);
    });
  });
  server.start();

  enum class Disk { Fine, Full, NoFlush };
  struct Case {
    const char* kind;
    const char* path;
    http::DownloadFailure failure;
    Disk disk = Disk::Fine;
    bool wrong_digest = false;
    bool stalls = false;
    bool blocked_name = false;  // a directory holds the destination's name
  };
  using F = http::DownloadFailure;
  const std::vector<Case> cases = {
      {"write error (full disk)", "/file", F::Write, Disk::Full},
      {"flush failure", "/file", F::Flush, Disk::NoFlush},
      {"length mismatch", "/no-content", F::Length},
      {"receive error (connection cut)", "/cut", F::Receive},
      {"stall", "/stall", F::Stalled, Disk::Fine, false, true},
      {"announced length over the bound", "/announced", F::TooLarge},
      {"body past the bound", "/endless", F::TooLarge},
      {"digest mismatch", "/file", F::Digest, Disk::Fine, true},
      {"rename failure", "/file", F::Rename, Disk::Fine, false, false, true},
      {"error status", "/missing", F::Status},
  };
  for (const auto& c : cases) {
    for (const bool stale : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", c.kind, stale ? ", over a stale partial file" : ""));
      test::TempDir dir;
      const fs::path partial = dir / "f.partial";
      if (stale) std::ofstream(partial) << std::string(1'500'000, 's');
      if (c.blocked_name) fs::create_directory(dir / "f");
      auto clock = std::make_shared<VirtualClock>();
      http::DownloadRequest req;
      req.url = server.base_url() + c.path;
      req.destination = dir / "f";
      req.clock = clock;
      req.max_bytes = kBound;
      if (c.wrong_digest) req.digest = http::ExpectedDigest{http::DigestAlgorithm::Sha1, std::string(40, '0')};
      std::optional<test::DiskFull> full;
      std::optional<test::SyncFails> no_flush;
      if (c.disk == Disk::Full) full.emplace(dir.path(), 300'000);
      if (c.disk == Disk::NoFlush) no_flush.emplace(dir.path());
      gate.open = false;
      auto fut = std::async(std::launch::async, [&] { return http::download_to_file(req); });
      // A stall is seen on the clock; the first bytes may reach the file a moment before their
      // time is taken, so the clock moves until the transfer gives up.
      for (int i = 0; c.stalls && i < 40 && fut.wait_for(250ms) != std::future_status::ready; ++i)
        clock->advance(req.stall_timeout);
      ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
      auto r = fut.get();
      gate.open = true;
      full.reset();
      no_flush.reset();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().failure, c.failure) << r.error().message;
      std::error_code ec;
      const auto left = fs::file_size(partial, ec);
      EXPECT_FALSE(fs::exists(partial)) << "a partial file of " << left << " bytes is left";
      EXPECT_EQ(bytes_below(dir.path()), 0u);
      RecordProperty(fmt::format("{}{}", c.kind, stale ? " (stale)" : ""), ec ? std::string("none") : std::to_string(left));
      if (c.blocked_name) EXPECT_TRUE(fs::is_directory(dir / "f"));
      else EXPECT_FALSE(fs::exists(dir / "f"));
    }
  }
}

TEST(HttpDownload, CancelIsSeenWhileNothingArrives) {
  Gate gate;
  test::MockHttpServer server;
  server.get("/hang", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  server.start();
  test::TempDir dir;
  std::atomic<bool> cancel{false};
  http::DownloadRequest req;
  req.url = server.base_url() + "/hang";
  req.destination = dir / "f";
  req.cancelled = [&] { return cancel.load(); };
  auto fut = std::async(std::launch::async, [&] { return http::download_to_file(req); });
  ASSERT_TRUE(test::eventually([&] { return !server.requests().empty(); }));
  cancel = true;
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto r = fut.get();
  gate.open = true;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, http::DownloadFailure::Cancelled);
  EXPECT_FALSE(fs::exists(dir / "f.partial"));
}

TEST(HttpDownload, AStalledBodyTimesOutOnTheClock) {
  Gate gate;
  test::MockHttpServer server;
  server.get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1'000'000, "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) {
                                 gate.wait();
                                 return false;
                               }
                               sink.write(std::string(1000, 's').data(), 1000);
                               return true;
                             });
  });
  server.start();
  test::TempDir dir;
  auto clock = std::make_shared<VirtualClock>();
  std::atomic<std::uint64_t> got{0};
  http::DownloadRequest req;
  req.url = server.base_url() + "/stall";
  req.destination = dir / "f";
  req.clock = clock;
  req.stall_timeout = 60s;
  req.on_chunk = [&](std::uint64_t written, std::uint64_t, Clock::TimePoint) { got = written; };
  // Each progress tick asks this before it checks the stall, so it counts the checks made.
  std::atomic<int> ticks{0};
  req.cancelled = [&] {
    ++ticks;
    return false;
  };
  auto fut = std::async(std::launch::async, [&] { return http::download_to_file(req); });
  ASSERT_TRUE(test::eventually([&] { return got.load() == 1000; }));
  clock->advance(59s);
  // The tick after the next one starts only once a whole check has run on the new time.
  const int seen = ticks.load();
  ASSERT_TRUE(test::eventually([&] { return ticks.load() >= seen + 2; }));
  EXPECT_EQ(fut.wait_for(0s), std::future_status::timeout);  // not yet
  clock->advance(1s);
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto r = fut.get();
  gate.open = true;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, http::DownloadFailure::Stalled);
  EXPECT_EQ(r.error().status, 200);
  EXPECT_FALSE(fs::exists(dir / "f.partial"));
}

}  // namespace
}  // namespace orevani
