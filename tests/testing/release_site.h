#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "local_llm/local_llm.h"
#include "testing/archive_builder.h"
#include "testing/mock_http_server.h"
#include "testing/wait.h"

namespace orevani::test {

inline std::string sha256_hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

// The release as upstream lays it out: the server under bin/, its libraries under lib/.
inline std::vector<ArchiveEntry> release_entries() {
  return {{"bin/", ArchiveEntry::Kind::Dir, "", "", 0755},
          {"bin/ollama", ArchiveEntry::Kind::File, read_file(OREVANI_FAKE_OLLAMA), "", 0700},
          {"lib/ollama/libggml-base.so", ArchiveEntry::Kind::File, "library", "", 0644}};
}

// A release download site on 127.0.0.1: the archive (with or without a length), and the checksum
// list beside it. The body can be held after its first piece until the test opens the gate.
struct ReleaseSite {
  explicit ReleaseSite(std::string bytes) : archive_(std::move(bytes)) {
    server.get("/v0.21.0/ollama-linux-amd64.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      ++archive_requests;
      if (missing) {
        res.status = 404;
        return;
      }
      const std::string body = archive();
      const bool hold = hold_after_first_piece;
      if (!hold && with_length) {
        res.set_content(body, "application/gzip");
        return;
      }
      auto write = [this, body, hold](size_t offset, httplib::DataSink& sink) {
        if (offset > 0 && hold) {
          eventually([&] { return gate.load(); }, std::chrono::seconds(10));
          return false;
        }
        sink.write(body.data(), hold ? std::min<std::size_t>(4096, body.size()) : body.size());
        if (!hold) sink.done();
        return true;
      };
      if (with_length)
        res.set_content_provider(body.size(), "application/gzip",
                                 [write](size_t offset, size_t, httplib::DataSink& sink) { return write(offset, sink); });
      else
        res.set_chunked_content_provider("application/gzip",
                                         [write](size_t offset, httplib::DataSink& sink) { return write(offset, sink); });
    });
    server.get("/v0.21.0/sha256sum.txt", [this](const httplib::Request&, httplib::Response& res) {
      if (!list_served) {
        res.status = 404;
        return;
      }
      std::lock_guard lock(mutex_);
      res.set_content(listing_.empty() ? fmt::format("{}  ./ollama-darwin.tgz\n{}  ./ollama-linux-amd64.tar.gz\n",
                                                     std::string(64, 'a'), sha256_hex(archive_))
                                       : listing_,
                      "text/plain");
    });
    server.start();
  }
  LocalLlmRelease release(std::string sha = "") const {
    return {server.base_url() + "/v0.21.0/ollama-linux-amd64.tar.gz", std::move(sha)};
  }
  std::string archive() const {
    std::lock_guard lock(mutex_);
    return archive_;
  }
  void set_archive(std::string bytes) {
    std::lock_guard lock(mutex_);
    archive_ = std::move(bytes);
  }
  void set_listing(std::string text) {
    std::lock_guard lock(mutex_);
    listing_ = std::move(text);
  }

  std::atomic<bool> with_length{true};
  std::atomic<bool> missing{false};
  std::atomic<bool> list_served{true};
  std::atomic<bool> hold_after_first_piece{false};
  std::atomic<bool> gate{false};
  std::atomic<int> archive_requests{0};

 private:
  mutable std::mutex mutex_;
  std::string archive_;
  std::string listing_;

 public:
  MockHttpServer server;
};

}  // namespace orevani::test
