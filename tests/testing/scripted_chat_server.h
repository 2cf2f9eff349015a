#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/text.h"
#include "local_llm/internal/client.h"
#include "testing/mock_http_server.h"

namespace orevani::test {

// A local server whose chat answers come from a script, one per request, the last repeating.
struct ScriptedChatServer {
  struct Reply {
    int status = 200;
    std::string body;
  };
  explicit ScriptedChatServer(std::vector<Reply> replies) : replies(std::move(replies)) {
    server.post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        received.push_back(Json::parse(req.body, nullptr, false));
      }
      const auto& r = this->replies[std::min<std::size_t>(turn++, this->replies.size() - 1)];
      res.status = r.status;
      res.set_content(r.body, "application/json");
    });
    server.start();
  }
  std::vector<Json> bodies() const {
    std::lock_guard lock(mutex);
    return received;
  }
  std::vector<Reply> replies;
  mutable std::mutex mutex;
  std::vector<Json> received;
  std::atomic<std::size_t> turn{0};
  MockHttpServer server;
  std::string base_url() const { return server.base_url(); }
};

inline std::string chat_answer(std::string_view content) {
  return Json{{"message", {{"role", "assistant"}, {"content", content}}}}.dump();
}

}  // namespace orevani::test
