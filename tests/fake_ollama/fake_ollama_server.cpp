// A stand-in for the local language-model server, for tests: run as `<binary> serve`, it listens
// where OLLAMA_HOST says (and refuses to start without it, so it never takes a real server's port).
// What it answers comes from the JSON file named by OREVANI_FAKE_OLLAMA_CONFIG:
//   "version"         /api/version's "version" (default "0.21.0"); null: that endpoint answers 500
//   "listen"          false: never opens the port (default true)
//   "start_delay_ms"  waits before opening the port
//   "ignore_sigterm"  true: only SIGKILL ends it
//   "models"          names listed by /api/tags
//   "tags_status"     the status of /api/tags (default 200)
//   "chat"            answers to /api/chat in turn, the last one repeating; each
//                     {"content": text} or {"body": raw reply}, with optional "status" and "delay_ms"
//   "pull"            /api/pull: {"lines": [objects], "chunk_bytes": n (0: one line per chunk),
//                     "chunk_delay_ms": n, "status": n}
//   "request_log"     a file that gets one JSON line {"method","path","body"} per request
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

Json load_config() {
  const char* path = std::getenv("OREVANI_FAKE_OLLAMA_CONFIG");
  if (!path || !*path) return Json::object();
  std::ifstream in(path);
  Json j = Json::parse(in, nullptr, false);
  return j.is_object() ? j : Json::object();
}

bool parse_host(std::string host, std::string& address, int& port) {
  if (host.starts_with("http://")) host = host.substr(7);
  while (!host.empty() && host.back() == '/') host.pop_back();
  const auto colon = host.rfind(':');
  if (colon == std::string::npos) return false;
  address = host.substr(0, colon);
  port = std::atoi(host.c_str() + colon + 1);
  return !address.empty() && port > 0;
}

void sleep_ms(const Json& j, const char* key) {
  if (j.contains(key) && j[key].is_number()) std::this_thread::sleep_for(std::chrono::milliseconds(j[key].get<int>()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "serve") {
    std::fprintf(stderr, "usage: %s serve\n", argv[0]);
    return 2;
  }
  std::string address;
  int port = 0;
  const char* host = std::getenv("OLLAMA_HOST");
  if (!host || !parse_host(host, address, port)) {
    std::fprintf(stderr, "OLLAMA_HOST must name an address and a port\n");
    return 2;
  }
  const Json config = load_config();

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  if (!config.value("ignore_sigterm", false)) sigaddset(&stop_signals, SIGTERM);
  else signal(SIGTERM, SIG_IGN);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
    std::_Exit(0);
  });
  stopper.detach();

  sleep_ms(config, "start_delay_ms");
  if (!config.value("listen", true)) {
    for (;;) pause();
  }

  std::mutex mutex;
  std::size_t chat_turn = 0;
  const std::string log_path = config.value("request_log", std::string());
  // The logger runs once the request, body included, has been handled.
  server.set_logger([&](const httplib::Request& req, const httplib::Response&) {
    if (log_path.empty()) return;
    std::lock_guard lock(mutex);
    std::ofstream out(log_path, std::ios::app);
    out << Json{{"method", req.method}, {"path", req.path}, {"body", req.body}}.dump() << "\n";
  });

  server.Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
    res.status = config.value("tags_status", 200);
    Json models = Json::array();
    for (const auto& m : config.value("models", Json::array())) models.push_back({{"name", m}, {"model", m}});
    res.set_content(Json{{"models", models}}.dump(), "application/json");
  });

  server.Get("/api/version", [&](const httplib::Request&, httplib::Response& res) {
    const Json version = config.contains("version") ? config["version"] : Json("0.21.0");
    if (version.is_null()) {
      res.status = 500;
      res.set_content("internal error", "text/plain");
      return;
    }
    res.set_content(Json{{"version", version}}.dump(), "application/json");
  });

  server.Post("/api/chat", [&](const httplib::Request& req, httplib::Response& res) {
    const Json script = config.value("chat", Json::array());
    Json turn = Json::object();
    {
      std::lock_guard lock(mutex);
      if (!script.empty()) turn = script[std::min(chat_turn, script.size() - 1)];
      ++chat_turn;
    }
    sleep_ms(turn, "delay_ms");
    res.status = turn.value("status", 200);
    if (turn.contains("body")) {
      res.set_content(turn["body"].get<std::string>(), "application/json");
      return;
    }
    Json body = Json::parse(req.body, nullptr, false);
    const std::string model = body.is_object() ? body.value("model", std::string()) : std::string();
    res.set_content(Json{{"model", model},
                         {"message", {{"role", "assistant"}, {"content", turn.value("content", std::string())}}},
                         {"done", true}}
                        .dump(),
                    "application/json");
  });

  server.Post("/api/pull", [&](const httplib::Request&, httplib::Response& res) {
    const Json pull = config.value("pull", Json::object());
    res.status = pull.value("status", 200);
    std::vector<std::string> chunks;
    const std::size_t size = pull.value("chunk_bytes", 0);
    std::string all;
    for (const auto& line : pull.value("lines", Json::array())) {
      const std::string text = line.dump() + "\n";
      if (size == 0) chunks.push_back(text);
      all += text;
    }
    for (std::size_t i = 0; size && i < all.size(); i += size) chunks.push_back(all.substr(i, size));
    const int delay = pull.value("chunk_delay_ms", 0);
    res.set_chunked_content_provider("application/x-ndjson", [chunks, delay](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        for (const auto& c : chunks) {
          if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
          if (!sink.write(c.data(), c.size())) return false;
        }
      }
      sink.done();
      return true;
    });
  });

  if (!server.listen(address, port)) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", address.c_str(), port);
    return 1;
  }
  return 0;
}
