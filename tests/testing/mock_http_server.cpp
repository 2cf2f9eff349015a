#include "testing/mock_http_server.h"

#include <chrono>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>

namespace orevani::test {

std::string MockHttpServer::Seen::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

MockHttpServer::MockHttpServer(int receive_buffer) {
  if (receive_buffer > 0) {
    // Accepted connections take the listening socket's buffer size.
    server_.set_socket_options([receive_buffer](socket_t sock) {
      httplib::default_socket_options(sock);
      ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    });
  }
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("mock server: cannot bind 127.0.0.1");
  // Recorded before the handler answers, so a test sees the request once its response arrived.
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    record(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The body is read after routing starts: fill it in before the response goes out.
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(&req); it != open_.end()) {
      seen_[it->second].body = req.body;
      open_.erase(it);
    }
  });
}

MockHttpServer::~MockHttpServer() { stop(); }

void MockHttpServer::get(const std::string& path, Handler h) { server_.Get(path, std::move(h)); }
void MockHttpServer::post(const std::string& path, Handler h) { server_.Post(path, std::move(h)); }

void MockHttpServer::post_form(const std::string& path, FormHandler h) {
  server_.Post(path, [h = std::move(h)](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
    std::vector<FormPart> parts;
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& f) {
            parts.push_back({f.name, f.filename, f.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t n) {
            if (!parts.empty()) parts.back().content.append(data, n);
            return true;
          });
    } else {
      reader([](const char*, std::size_t) { return true; });
    }
    h(parts, res);
  });
}

void MockHttpServer::post_reading(const std::string& path, ReaderHandler h) { server_.Post(path, std::move(h)); }

void MockHttpServer::start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // The socket already listens; wait until the loop runs so that stop() can end it.
  for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void MockHttpServer::stop() {
  if (!thread_.joinable()) return;
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<MockHttpServer::Seen> MockHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void MockHttpServer::record(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  open_[&req] = seen_.size();
  seen_.push_back({req.method, req.path, req.target, req.headers, req.body});
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* v = std::getenv(name)) old_ = v;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

}  // namespace orevani::test
