#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/http.h"
#include "testing/mock_http_server.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace orevani {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One failure as a request in memory and as a download to a file see it.
struct Case {
  const char* what;
  std::string path;  // empty: a port that refuses the connection
  std::vector<http::Header> headers;
  bool cancel_once_body_arrives;
  http::ErrorKind kind;
  http::DownloadFailure failure;
  long status;  // the head's status, when it had arrived
  std::optional<std::string> message;  // the same text from both
};

TEST(HttpTransfer, AFailureEndsARequestAndADownloadAlike) {
  test::MockHttpServer server;
  // A chunked body whose connection drops before its last chunk.
  server.get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      return offset < 300'000 && sink.write(std::string(100'000, 'c').data(), 100'000);
    });
  });
  // Sent at once, so more of it waits on the connection whenever a piece arrives.
  server.get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4'000'000, 'b'), "application/octet-stream");
  });
  server.start();
  std::string refusing;
  {
    test::MockHttpServer closed;
    closed.start();
    refusing = closed.base_url();
  }
  test::TempDir dir;

  const std::vector<Case> cases = {
      {"refused connection", "", {}, false, http::ErrorKind::Connect, http::DownloadFailure::Request, 0, {}},
      {"header with a line break", "/cut", {{"X-Key", "a\r\nb"}}, false, http::ErrorKind::InvalidRequest,
       http::DownloadFailure::Request, 0, "invalid value for header `X-Key`: control character"},
      {"connection cut in the body", "/cut", {}, false, http::ErrorKind::Other, http::DownloadFailure::Receive, 200,
       {}},
      {"cancelled once the body arrives", "/big", {}, true, http::ErrorKind::Cancelled,
       http::DownloadFailure::Cancelled, 200, {}},
  };
  for (const auto& c : cases) {
    const std::string url = (c.path.empty() ? refusing + "/x" : server.base_url() + c.path);
    const std::size_t seen_before = server.requests().size();
    std::atomic<bool> body_seen{false};

    http::Request req;
    req.url = url;
    req.headers = c.headers;
    if (c.cancel_once_body_arrives) {
      req.on_data = [&](std::string_view) { body_seen = true; };
      req.cancelled = [&] { return body_seen.load(); };
    }
    auto sent = http::send(req);
    ASSERT_FALSE(sent) << c.what;
    EXPECT_EQ(sent.error().kind, c.kind) << c.what << ": " << sent.error().message;
    EXPECT_EQ(sent.error().status, c.status) << c.what;
    if (c.message) {
      EXPECT_EQ(sent.error().message, *c.message) << c.what;
    }

    body_seen = false;
    http::DownloadRequest download;
    download.url = url;
    download.headers = c.headers;
    download.destination = dir / "f";
    if (c.cancel_once_body_arrives) {
      download.on_chunk = [&](std::uint64_t, std::uint64_t, Clock::TimePoint) { body_seen = true; };
      download.cancelled = [&] { return body_seen.load(); };
    }
    auto got = http::download_to_file(download);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().failure, c.failure) << c.what << ": " << got.error().message;
    EXPECT_EQ(got.error().status, c.status) << c.what;
    EXPECT_FALSE(fs::exists(dir / "f.partial")) << c.what;
    EXPECT_FALSE(fs::exists(dir / "f")) << c.what;
    if (c.message) {
      EXPECT_EQ(got.error().message, *c.message) << c.what;
      EXPECT_EQ(server.requests().size(), seen_before) << c.what << ": it was sent";
    }
  }
}

}  // namespace
}  // namespace orevani
