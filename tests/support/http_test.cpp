#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/http.h"
#include "testing/mock_http_server.h"

namespace orevani {
namespace {

using namespace std::chrono_literals;

TEST(Http, JsonBodyAndResponseHeaders) {
  test::MockHttpServer server;
  server.post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Seen-Type", req.get_header_value("Content-Type"));
    res.set_content(req.body, "application/json");
  });
  server.start();
  auto r = http::send(http::json_request("POST", server.base_url() + "/echo", Json{{"b", 1}, {"a", "日本"}}));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->body, R"({"b":1,"a":"日本"})");
  EXPECT_EQ(r->header("x-seen-type"), "application/json");
}

TEST(Http, MultipartParts) {
  test::MockHttpServer server;
  std::string file, filename, type, model;
  server.post("/upload", [&](const httplib::Request& req, httplib::Response& res) {
    file = req.get_file_value("file").content;
    filename = req.get_file_value("file").filename;
    type = req.get_file_value("file").content_type;
    model = req.get_file_value("model").content;
    res.status = 200;
  });
  server.start();
  http::Request req;
  req.method = "POST";
  req.url = server.base_url() + "/upload";
  req.multipart = {{"file", std::string("RIFF\0\x01", 6), "audio.wav", "audio/wav"}, {"model", "whisper-1", {}, {}}};
  auto r = http::send(req);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(file, std::string("RIFF\0\x01", 6));
  EXPECT_EQ(filename, "audio.wav");
  EXPECT_EQ(type, "audio/wav");
  EXPECT_EQ(model, "whisper-1");
}

TEST(Http, ErrorKinds) {
  test::MockHttpServer server;
  server.get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.status = 200;
  });
  server.start();

  http::Request slow;
  slow.url = server.base_url() + "/slow";
  slow.total_timeout = 200ms;
  auto t = http::send(slow);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind, http::ErrorKind::Timeout);
  EXPECT_TRUE(t.error().is_connect_or_timeout());

  std::atomic<bool> stop{false};
  http::Request cancelled;
  cancelled.url = server.base_url() + "/slow";
  cancelled.cancelled = [&] { return stop.load(); };
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto c = http::send(cancelled);
  canceller.join();
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().kind, http::ErrorKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);

  http::Request bad;
  bad.url = server.base_url() + "/slow";
  bad.headers = {{"X-Key", "a\r\nb"}};
  auto b = http::send(bad);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().kind, http::ErrorKind::InvalidRequest);
  EXPECT_EQ(b.error().message.find("a\r\nb"), std::string::npos);

  const std::string url = server.base_url();
  server.stop();
  http::Request refused;
  refused.url = url + "/slow";
  auto f = http::send(refused);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().kind, http::ErrorKind::Connect);
}

// An answer that trickles in one byte every 50 ms for about ten seconds: never slow enough for a
// stall limit.
void serve_drip(httplib::Response& res) {
  res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= 200) {
      sink.done();
      return true;
    }
    std::this_thread::sleep_for(50ms);
    return sink.write(" ", 1);
  });
}

TEST(Http, ADrippingAnswerEndsAtTheReplyLimit) {
  test::MockHttpServer server;
  server.get("/drip", [](const httplib::Request&, httplib::Response& res) { serve_drip(res); });
  server.post("/drip", [](const httplib::Request&, httplib::Response& res) { serve_drip(res); });
  server.start();
  for (const char* method : {"GET", "POST"}) {
    http::Request req;
    req.method = method;
    req.url = server.base_url() + "/drip";
    if (req.method == "POST") req.body = std::string(1000, 'b');
    req.reply_timeout = 500ms;
    const auto start = std::chrono::steady_clock::now();
    auto r = http::send(req);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value()) << method << ": the whole drip arrived";
    EXPECT_EQ(r.error().kind, http::ErrorKind::Timeout) << r.error().message;
    EXPECT_TRUE(r.error().is_connect_or_timeout());
    EXPECT_EQ(r.error().status, 200);
    EXPECT_GE(took, 500ms) << method;
    EXPECT_LT(took, 5s) << method;
  }
}

TEST(Http, ASlowUploadDoesNotCountAgainstTheReplyLimit) {
  test::MockHttpServer server(16 * 1024);
  std::size_t read = 0;
  server.post_reading("/upload", [&](const httplib::Request&, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    // About 1 MB/s: the upload takes about two seconds, four times the reply limit.
    reader([&](const char*, std::size_t n) {
      read += n;
      std::this_thread::sleep_for(4ms);
      return true;
    });
    res.set_content("done", "text/plain");
  });
  server.start();
  http::Request req;
  req.method = "POST";
  req.url = server.base_url() + "/upload";
  req.body = std::string(2 * 1024 * 1024, 'w');
  req.reply_timeout = 500ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = http::send(req);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->body, "done");
  EXPECT_EQ(read, req.body->size());
  EXPECT_GT(std::chrono::steady_clock::now() - start, 1500ms);  // the upload really outlasted the limit
}

TEST(Http, StreamsBodyWhenAsked) {
  test::MockHttpServer server;
  server.get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(100000, 'z'), "text/plain"); });
  server.start();
  http::Request req;
  req.url = server.base_url() + "/big";
  std::size_t got = 0;
  std::uint64_t last_progress = 0, total = 0;
  req.on_data = [&](std::string_view chunk) { got += chunk.size(); };
  req.on_progress = [&](std::uint64_t now, std::uint64_t all) {
    last_progress = now;
    total = all;
  };
  auto r = http::send(req);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(got, 100000u);
  EXPECT_EQ(last_progress, 100000u);
  EXPECT_EQ(total, 100000u);
  EXPECT_TRUE(r->body.empty());
}

TEST(Http, RedirectsAreFollowedOnlyWhenAsked) {
  test::MockHttpServer server;
  server.get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
  server.get("/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("moved", "text/plain"); });
  server.start();
  http::Request req;
  req.url = server.base_url() + "/old";
  EXPECT_EQ(http::send(req)->status, 302);
  req.follow_redirects = true;
  auto r = http::send(req);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "moved");
}

TEST(Http, StatusTextAndReasonPhrase) {
  struct Case {
    long status;
    const char* text;
    const char* phrase;
  };
  for (const Case& c : {Case{404, "404 Not Found", "Not Found"}, Case{418, "418 I'm a teapot", "I'm a teapot"},
                        Case{103, "103 <unknown status code>", "Early Hints"},
                        Case{599, "599 <unknown status code>", "<unknown status code>"}}) {
    EXPECT_EQ(http::status_text(c.status), c.text);
    EXPECT_EQ(http::reason_phrase(c.status), c.phrase);
  }
}

TEST(Http, BaseUrlOverride) {
  EXPECT_EQ(http::base_url("http://127.0.0.1:9/", "https://example.invalid"), "http://127.0.0.1:9");
  EXPECT_EQ(http::base_url("", "https://example.invalid"), "https://example.invalid");
}

}  // namespace
}  // namespace orevani
