#include "support/http.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <system_error>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

namespace orevani::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const Request* request;
  Response* response;
  CURL* easy = nullptr;
  std::size_t received = 0;
  bool too_large = false;
  bool cancelled = false;
  // When the whole request had gone out (or the server answered before taking all of it).
  std::optional<std::chrono::steady_clock::time_point> sent_at{};
  bool reply_timed_out = false;
  // The transfer's open sockets (a connection attempt may open more than one).
  std::vector<curl_socket_t> sockets{};
};

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  const curl_socket_t sock = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (sock != CURL_SOCKET_BAD) t->sockets.push_back(sock);
  return sock;
}

int close_socket(void* user, curl_socket_t sock) {
  auto* t = static_cast<Transfer*>(user);
  std::erase(t->sockets, sock);
  return ::close(sock);
}

bool has_body(const Request& r) { return (r.body && !r.body->empty()) || !r.multipart.empty(); }

void mark_sent(Transfer& t) {
  if (!t.sent_at) t.sent_at = std::chrono::steady_clock::now();
}

// Bytes written to the connection that the peer has not acknowledged yet (0 where the system
// cannot tell). Curl counts a body as sent once the socket took it, and the socket's buffer can
// hold seconds of a slow upload.
long unacknowledged_bytes(const Transfer& t) {
  long total = 0;
  for (const curl_socket_t sock : t.sockets) {
    int queued = 0;
    if (::ioctl(sock, SIOCOUTQ, &queued) == 0 && queued > 0) total += queued;
  }
  return total;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancelled && t->request->cancelled()) {
    t->cancelled = true;
    return 0;
  }
  const std::string_view chunk(data, size * n);
  t->received += chunk.size();
  if (t->request->max_body_bytes && t->received > t->request->max_body_bytes) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  long status = 0;
  if (t->request->on_data) curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (t->request->on_data && status >= 200 && status <= 299) t->request->on_data(chunk);
  else t->response->body.append(chunk);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // A new status line (after a redirect or 100 Continue) starts a new header block.
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();
    // An interim answer is no answer yet; a final one means the server took what it wanted.
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos && line.substr(sp + 1, 1) != "1") mark_sent(*t);
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->response->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * n;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->on_progress && dlnow > 0)
    t->request->on_progress(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal));
  if (t->request->cancelled && t->request->cancelled()) return 1;
  const auto limit = t->request->reply_timeout;
  if (limit.count() > 0) {
    // Without a body there is nothing to upload: the answer's time runs from the start.
    const bool handed_over = !has_body(*t->request) || (ultotal > 0 && ulnow >= ultotal);
    if (!t->sent_at && handed_over && unacknowledged_bytes(*t) == 0) mark_sent(*t);
    if (t->sent_at && std::chrono::steady_clock::now() - *t->sent_at >= limit) {
      t->reply_timed_out = true;
      return 1;
    }
  }
  return 0;
}

ErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return ErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::Cancelled;
    default:
      return ErrorKind::Other;
  }
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

std::optional<HeaderList> header_list(const std::vector<Header>& headers) {
  HeaderList list;
  for (const auto& h : headers) {
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return std::nullopt;
    (void)list.release();
    list.reset(next);
  }
  return list;
}

std::optional<std::string> invalid_header(const std::vector<Header>& headers) {
  for (const auto& h : headers)
    if (!is_valid_header_value(h.name) || !is_valid_header_value(h.value))
      return fmt::format("invalid value for header `{}`: control character", h.name);
  return std::nullopt;
}

void set_common_options(CURL* c, const std::string& url, bool follow_redirects, std::chrono::milliseconds connect_timeout,
                        char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(h.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return h.value;
  }
  return std::nullopt;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::expected<Response, Error> send(const Request& request) {
  if (auto bad = invalid_header(request.headers))
    return std::unexpected(Error{ErrorKind::InvalidRequest, *bad});
  global_init();
  // Outlives the handle: cleaning the handle up closes its sockets through the transfer.
  Response response;
  Transfer transfer{&request, &response};
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(Error{ErrorKind::Other, "could not create an HTTP handle"});
  CURL* c = easy.get();
  transfer.easy = c;
  char errbuf[CURL_ERROR_SIZE] = {0};

  auto headers = header_list(request.headers);
  if (!headers) return std::unexpected(Error{ErrorKind::Other, "out of memory"});

  set_common_options(c, request.url, request.follow_redirects, request.connect_timeout, errbuf);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.low_speed_time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (request.reply_timeout.count() > 0) {
    // The sockets are watched for what is still unacknowledged, and a proxy's answer to CONNECT
    // must not count as the server's.
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }
  if (*headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers->get());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& p : request.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (p.filename) curl_mime_filename(part, p.filename->c_str());
      if (p.content_type) curl_mime_type(part, p.content_type->c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method == "GET") {
    if (!request.body && request.multipart.empty()) curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    if (!request.body && request.multipart.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.too_large)
    return std::unexpected(
        Error{ErrorKind::TooLarge, fmt::format("reply body larger than {} bytes", request.max_body_bytes), status});
  if (transfer.cancelled) return std::unexpected(Error{ErrorKind::Cancelled, "request cancelled", status});
  if (transfer.reply_timed_out)
    return std::unexpected(Error{ErrorKind::Timeout,
                                 fmt::format("no complete answer within {} ms of sending the request ({} bytes received)",
                                             request.reply_timeout.count(), transfer.received),
                                 status});
  if (code != CURLE_OK) {
    const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    const ErrorKind kind = classify(code);
    return std::unexpected(
        Error{kind, kind == ErrorKind::Cancelled ? std::string("request cancelled") : detail, status});
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

Request json_request(std::string method, std::string url, const Json& body) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = json_text(body);
  return r;
}

std::string status_text(long status) {
  static const std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", status, reason);
  return fmt::format("{} <unknown status code>", status);
}

std::string encode_path_segment(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
    else if (c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string base_url(std::string_view override_url, std::string_view default_url) {
  std::string url(override_url.empty() ? default_url : override_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

namespace {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A streaming digest over the body as it is written. The hashing runs on a thread of its own so
// that it overlaps the transfer; the chunks wait in a few recycled buffers (bounded memory).
class Hasher {
 public:
  explicit Hasher(DigestAlgorithm algorithm) : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), algorithm == DigestAlgorithm::Sha1 ? EVP_sha1() : EVP_sha256(),
                                    nullptr) == 1;
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Without a thread the digest is computed inline.
    }
  }
  ~Hasher() { stop(); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view data) {
    if (!worker_.joinable()) {
      digest(data);
      return;
    }
    // Chunks gather into large buffers, so the hand-over costs little per byte.
    while (!data.empty()) {
      if (current_.capacity() < kBufferBytes) current_.reserve(kBufferBytes);
      const std::size_t n = std::min(data.size(), kBufferBytes - current_.size());
      current_.append(data.data(), n);
      data.remove_prefix(n);
      if (current_.size() == kBufferBytes) hand_over();
    }
  }

  std::optional<std::string> hex() {
    if (worker_.joinable() && !current_.empty()) hand_over();
    stop();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return std::nullopt;
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
  }

 private:
  static constexpr std::size_t kBuffers = 4;
  static constexpr std::size_t kBufferBytes = 1 << 20;

  void hand_over() {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return !free_.empty() || allocated_ < kBuffers; });
    std::string next;
    if (!free_.empty()) {
      next = std::move(free_.back());
      free_.pop_back();
    } else {
      ++allocated_;
    }
    next.clear();
    queue_.push_back(std::move(current_));
    current_ = std::move(next);
    work_.notify_one();
  }

  void digest(std::string_view data) {
    if (ok_) ok_ = EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1;
  }
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty() || done_; });
      if (queue_.empty()) return;
      std::string buf = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      digest(buf);
      lock.lock();
      free_.push_back(std::move(buf));
      space_.notify_one();
    }
  }
  void stop() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    work_.notify_one();
    worker_.join();
  }

  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx_;
  bool ok_ = false;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable space_;
  std::string current_;  // filling on the transfer's thread
  std::deque<std::string> queue_;
  std::vector<std::string> free_;
  std::size_t allocated_ = 0;
  bool done_ = false;
  std::thread worker_;
};

bool same_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool starts_with_nocase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  return true;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
    v.remove_suffix(1);
  return v;
}

struct DownloadState {
  const DownloadRequest* request = nullptr;
  Clock* clock = nullptr;
  std::filesystem::path partial;
  int fd = -1;
  std::optional<Hasher> hasher;

  // The header block being read (a redirect or 1xx answer has its own).
  long block_status = 0;
  std::optional<std::uint64_t> block_length;
  bool block_chunked = false;
  bool block_location = false;

  bool started = false;  // a 2xx response was accepted and the file exists
  long status = 0;
  std::uint64_t total = 0;
  std::uint64_t written = 0;
  Clock::TimePoint last_activity{};
  std::optional<DownloadError> failure;  // why a callback stopped the transfer

  void stop(DownloadFailure f, std::string message) {
    if (!failure) failure = DownloadError{f, std::move(message), status};
  }
  bool cancelled() const { return request->cancelled && request->cancelled(); }
};

bool accept_response(DownloadState& st) {
  st.status = st.block_status;
  st.total = st.block_chunked ? 0 : st.block_length.value_or(0);
  if (st.request->on_response) st.request->on_response(st.total);
  if (st.fd >= 0) ::close(st.fd);
  st.fd = ::open(st.partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (st.fd < 0) {
    st.stop(DownloadFailure::CreateFile, std::generic_category().message(errno));
    return false;
  }
  st.started = true;
  return true;
}

size_t download_header(char* data, size_t size, size_t n, void* user) {
  auto& st = *static_cast<DownloadState*>(user);
  const std::string_view line(data, size * n);
  st.last_activity = st.clock->now();
  if (line.starts_with("HTTP/")) {
    st.block_status = 0;
    st.block_length.reset();
    st.block_chunked = false;
    st.block_location = false;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) st.block_status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return size * n;
  }
  if (trim(line).empty()) {  // the end of one header block
    const long code = st.block_status;
    if (code >= 100 && code < 200) return size * n;
    if (code >= 300 && code < 400 && st.request->follow_redirects && st.block_location) return size * n;
    if (code >= 200 && code < 300) return accept_response(st) ? size * n : 0;
    st.status = code;
    st.stop(DownloadFailure::Status, fmt::format("{} {}", code, reason_phrase(code)));
    return 0;
  }
  if (starts_with_nocase(line, "content-length:")) {
    const std::string value(trim(line.substr(15)));
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    if (!value.empty() && errno == 0 && end && *end == '\0' && value.front() != '-') st.block_length = v;
  } else if (starts_with_nocase(line, "transfer-encoding:")) {
    std::string value(trim(line.substr(18)));
    for (auto& ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (value.find("chunked") != std::string::npos) st.block_chunked = true;
  } else if (starts_with_nocase(line, "location:")) {
    st.block_location = !trim(line.substr(9)).empty();
  }
  return size * n;
}

size_t download_body(char* data, size_t size, size_t n, void* user) {
  auto& st = *static_cast<DownloadState*>(user);
  if (st.cancelled()) {
    st.stop(DownloadFailure::Cancelled, "cancelled");
    return 0;
  }
  if (!st.started) {
    st.stop(DownloadFailure::Receive, "body before the response headers");
    return 0;
  }
  const std::size_t len = size * n;
  const Clock::TimePoint arrived = st.clock->now();
  std::size_t done = 0;
  while (done < len) {
    const ssize_t w = ::write(st.fd, data + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      st.stop(DownloadFailure::Write, w < 0 ? std::generic_category().message(errno) : "the file accepted no bytes");
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  if (st.hasher) st.hasher->update(std::string_view(data, len));
  st.written += len;
  st.last_activity = arrived;
  if (st.request->on_chunk) st.request->on_chunk(st.written, st.total, arrived);
  return len;
}

int download_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& st = *static_cast<DownloadState*>(user);
  if (st.cancelled()) {
    st.stop(DownloadFailure::Cancelled, "cancelled");
    return 1;
  }
  if (st.request->stall_timeout.count() > 0 && st.clock->now() - st.last_activity >= st.request->stall_timeout) {
    st.stop(DownloadFailure::Stalled,
            fmt::format("no data received for {} s", std::chrono::duration<double>(st.request->stall_timeout).count()));
    return 1;
  }
  return 0;
}

}  // namespace

std::filesystem::path partial_path(const std::filesystem::path& destination) {
  std::filesystem::path p = destination;
  p += ".partial";
  return p;
}

std::expected<DownloadResult, DownloadError> download_to_file(const DownloadRequest& request) {
  if (auto bad = invalid_header(request.headers))
    return std::unexpected(DownloadError{DownloadFailure::Request, *bad, 0});
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(DownloadError{DownloadFailure::Request, "could not create an HTTP handle", 0});
  CURL* c = easy.get();
  auto headers = header_list(request.headers);
  if (!headers) return std::unexpected(DownloadError{DownloadFailure::Request, "out of memory", 0});

  std::shared_ptr<Clock> clock = request.clock ? request.clock : real_clock();
  DownloadState st;
  st.request = &request;
  st.clock = clock.get();
  st.partial = partial_path(request.destination);
  if (request.digest) st.hasher.emplace(request.digest->algorithm);
  st.last_activity = clock->now();

  char errbuf[CURL_ERROR_SIZE] = {0};
  set_common_options(c, request.url, request.follow_redirects, request.connect_timeout, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
  // A proxy's answer to CONNECT is not the response.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, download_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, download_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, download_tick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &st);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (*headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers->get());

  const CURLcode code = curl_easy_perform(c);

  auto close_file = [&]() -> std::optional<std::string> {
    if (st.fd < 0) return std::nullopt;
    const int r = ::close(st.fd);
    st.fd = -1;
    if (r != 0 && errno != EINTR) return std::generic_category().message(errno);
    return std::nullopt;
  };

  if (st.failure || code != CURLE_OK) {
    (void)close_file();
    DownloadError err = st.failure ? *st.failure
                                   : DownloadError{st.started ? DownloadFailure::Receive : DownloadFailure::Request,
                                                   errbuf[0] ? std::string(errbuf) : curl_easy_strerror(code), 0};
    err.status = st.started ? st.status : err.status;
    if (err.failure == DownloadFailure::Cancelled && st.started) {
      std::error_code ec;
      std::filesystem::remove(st.partial, ec);
    }
    return std::unexpected(std::move(err));
  }
  if (!st.started) return std::unexpected(DownloadError{DownloadFailure::Request, "no response", 0});

  if (auto flush = close_file()) return std::unexpected(DownloadError{DownloadFailure::Flush, *flush, st.status});
  const bool announced = !st.block_chunked && st.total > 0;
  if (announced && st.written != st.total)
    return std::unexpected(DownloadError{
        DownloadFailure::Length, fmt::format("received {} of {} bytes", st.written, st.total), st.status});
  if (request.digest) {
    const auto got = st.hasher->hex();
    if (!got || !same_hex(*got, request.digest->hex))
      return std::unexpected(DownloadError{
          DownloadFailure::Digest,
          fmt::format("expected {}, got {}", request.digest->hex, got ? *got : std::string("(no digest)")),
          st.status});
  }
  DownloadResult result{st.status, st.written, st.total, st.partial};
  if (!request.keep_partial) {
    std::error_code ec;
    std::filesystem::rename(st.partial, request.destination, ec);
    if (ec) return std::unexpected(DownloadError{DownloadFailure::Rename, ec.message(), st.status});
    result.file = request.destination;
  }
  return result;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace orevani::http
