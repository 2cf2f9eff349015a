#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace orevani::test {

// An HTTP server on 127.0.0.1 with a port the system picks, serving the handlers a test gives it
// and remembering every request it received.
class MockHttpServer {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::string target;  // as sent, before percent-decoding
    httplib::Headers headers;
    std::string body;
    std::string header(const std::string& name) const;
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // One part of a multipart/form-data body, in the order it was sent.
  struct FormPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
  };
  using FormHandler = std::function<void(const std::vector<FormPart>&, httplib::Response&)>;

  // `receive_buffer` (bytes, 0 for the system's) bounds what the connection takes ahead of the
  // handler, so a handler that reads slowly slows the sender down.
  explicit MockHttpServer(int receive_buffer = 0);
  ~MockHttpServer();
  MockHttpServer(const MockHttpServer&) = delete;
  MockHttpServer& operator=(const MockHttpServer&) = delete;

  void get(const std::string& path, Handler h);
  void post(const std::string& path, Handler h);
  // A POST whose multipart form is handed over part by part, in order.
  void post_form(const std::string& path, FormHandler h);
  // A POST whose body the handler reads itself, at its own pace, through the reader.
  using ReaderHandler =
      std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>;
  void post_reading(const std::string& path, ReaderHandler h);
  // Starts serving (after the handlers are in place).
  void start();
  // Stops serving; the port then refuses connections.
  void stop();

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> requests() const;

 private:
  void record(const httplib::Request& req);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::map<const httplib::Request*, std::size_t> open_;  // requests whose body is still to come
};

// Sets an environment variable for the life of the object and restores the earlier value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace orevani::test
