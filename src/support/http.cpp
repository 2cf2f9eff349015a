#include "support/http.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/service_thread.h"
#include "support/disk_sync.h"

namespace orevani::http {

namespace {

constexpr std::string_view kUnknownStatus = "<unknown status code>";

constexpr std::pair<long, std::string_view> kReasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"}, {200, "OK"},
    {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"},
    {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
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

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Without the blanks around a header value and the line's end.
std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
    v.remove_suffix(1);
  return v;
}

// One piece of the response body as it arrives.
struct Chunk {
  std::string_view data;
  Clock::TimePoint arrived;  // on the transfer's clock; the epoch when it has none
  CURL* easy = nullptr;

  // The status of the response the piece belongs to.
  long status() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

// Where a transfer's response goes: the body in memory or a file. Every answer of false stops
// the transfer; the sink keeps why.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // A status line opens a header block (a redirect or a 1xx answer has its own); 0 when it has no code.
  virtual void start_block(long status) = 0;
  virtual void field(std::string_view name, std::string_view value) = 0;
  // The blank line that ends a header block.
  virtual bool end_block() = 0;
  virtual bool body(const Chunk& chunk) = 0;
};

// What a file transfer adds to a request.
struct FileTransfer {
  Clock* clock = nullptr;  // reads `stall_timeout`
  Clock::Duration stall_timeout{0};  // nothing received for this long ends the transfer (0: no limit)
  long buffer_bytes = 0;  // curl's read size; its default when 0
};

// Why a callback ended the transfer (None: it ran to its end or curl ended it).
enum class Stop { None, Cancelled, TooLarge, ReplyLimit, Stalled, Sink };

struct Outcome {
  CURLcode code = CURLE_OK;
  Stop stop = Stop::None;
  long status = 0;            // the last response status
  std::size_t received = 0;   // body bytes
  std::string detail;         // the transport's text for a failed `code`
};

// A failure before anything was sent.
struct Refusal {
  bool invalid_request = false;  // a header value that would break the header block
  std::string message;
};

struct Transfer {
  const Request& request;
  const FileTransfer& file;
  BodySink& sink;
  CURL* easy = nullptr;
  std::size_t received = 0;
  Stop stop = Stop::None;
  // When the whole request had gone out (or the server answered before taking all of it).
  std::optional<std::chrono::steady_clock::time_point> sent_at{};
  // The last header line or body piece, on `file.clock`.
  Clock::TimePoint last_activity{};
  // The transfer's open sockets (a connection attempt may open more than one).
  std::vector<curl_socket_t> sockets{};

  // The first reason holds.
  void stop_for(Stop why) {
    if (stop == Stop::None) stop = why;
  }
  bool cancel_requested() const { return request.cancelled && request.cancelled(); }
  Clock::TimePoint touch() {
    if (file.clock) last_activity = file.clock->now();
    return last_activity;
  }
  void mark_sent() {
    if (!sent_at) sent_at = std::chrono::steady_clock::now();
  }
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
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel_requested()) {
    t.stop_for(Stop::Cancelled);
    return 0;
  }
  const std::string_view piece(data, size * n);
  t.received += piece.size();
  if (t.request.max_body_bytes && t.received > t.request.max_body_bytes) {
    t.stop_for(Stop::TooLarge);
    return 0;  // ends the transfer
  }
  if (!t.sink.body(Chunk{piece, t.touch(), t.easy})) {
    t.stop_for(Stop::Sink);
    return 0;
  }
  return piece.size();
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  t.touch();
  if (line.starts_with("HTTP/")) {
    const auto sp = line.find(' ');
    long status = 0;
    if (sp != std::string_view::npos) {
      status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      // An interim answer is no answer yet; a final one means the server took what it wanted.
      if (line.substr(sp + 1, 1) != "1") t.mark_sent();
    }
    t.sink.start_block(status);
  } else if (trim(line).empty()) {
    if (t.sink.end_block()) return line.size();
    t.stop_for(Stop::Sink);
    return 0;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) t.sink.field(line.substr(0, colon), trim(line.substr(colon + 1)));
  return line.size();
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request.on_progress && dlnow > 0)
    t.request.on_progress(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal));
  if (t.cancel_requested()) {
    t.stop_for(Stop::Cancelled);
    return 1;
  }
  const auto limit = t.request.reply_timeout;
  if (limit.count() > 0) {
    // Without a body there is nothing to upload: the answer's time runs from the start.
    const bool handed_over = !has_body(t.request) || (ultotal > 0 && ulnow >= ultotal);
    if (!t.sent_at && handed_over && unacknowledged_bytes(t) == 0) t.mark_sent();
    if (t.sent_at && std::chrono::steady_clock::now() - *t.sent_at >= limit) {
      t.stop_for(Stop::ReplyLimit);
      return 1;
    }
  }
  const auto stall = t.file.stall_timeout;
  if (stall.count() > 0 && t.file.clock && t.file.clock->now() - t.last_activity >= stall) {
    t.stop_for(Stop::Stalled);
    return 1;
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

// Performs `request` on its own connection, its response going into `sink`.
std::expected<Outcome, Refusal> perform(const Request& request, const FileTransfer& file, BodySink& sink) {
  if (auto bad = invalid_header(request.headers)) return std::unexpected(Refusal{true, *bad});
  global_init();
  // Outlives the handle: cleaning the handle up closes its sockets through the transfer.
  Transfer transfer{request, file, sink};
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(Refusal{false, "could not create an HTTP handle"});
  CURL* c = easy.get();
  transfer.easy = c;
  char errbuf[CURL_ERROR_SIZE] = {0};

  auto headers = header_list(request.headers);
  if (!headers) return std::unexpected(Refusal{false, "out of memory"});

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.low_speed_time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
  }
  if (file.buffer_bytes > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, file.buffer_bytes);
  // A proxy's answer to CONNECT is not the response.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (request.reply_timeout.count() > 0) {
    // The sockets are watched for what is still unacknowledged.
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &transfer);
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

  transfer.touch();
  Outcome out;
  out.code = curl_easy_perform(c);
  out.stop = transfer.stop;
  out.received = transfer.received;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  if (out.code != CURLE_OK) out.detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(out.code));
  return out;
}

// The response in memory, or its 2xx body handed to `on_data` as it arrives.
class BufferedSink final : public BodySink {
 public:
  explicit BufferedSink(const Request& request) : request_(request) {}
  Response response;

  void start_block(long) override { response.headers.clear(); }
  void field(std::string_view name, std::string_view value) override {
    response.headers.push_back({std::string(name), std::string(value)});
  }
  bool end_block() override { return true; }
  bool body(const Chunk& chunk) override {
    if (request_.on_data) {
      const long status = chunk.status();
      if (status >= 200 && status <= 299) {
        request_.on_data(chunk.data);
        return true;
      }
      // A streamed request has no bound of its own on what is kept: an error body is kept only as
      // far as an error text could quote it, and one longer ends the request.
      if (response.body.size() + chunk.data.size() > kMaxStreamedErrorBodyBytes) return false;
    }
    response.body.append(chunk.data);
    return true;
  }

 private:
  const Request& request_;
};

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (equals_nocase(h.name, name)) return h.value;
  return std::nullopt;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::expected<Response, Error> send(const Request& request) {
  BufferedSink sink(request);
  auto done = perform(request, FileTransfer{}, sink);
  if (!done)
    return std::unexpected(
        Error{done.error().invalid_request ? ErrorKind::InvalidRequest : ErrorKind::Other, done.error().message});
  const long status = done->status;
  switch (done->stop) {
    case Stop::TooLarge:
      return std::unexpected(
          Error{ErrorKind::TooLarge, fmt::format("reply body larger than {} bytes", request.max_body_bytes), status});
    case Stop::Cancelled:
      return std::unexpected(Error{ErrorKind::Cancelled, "request cancelled", status});
    case Stop::ReplyLimit:
      return std::unexpected(Error{ErrorKind::Timeout,
                                   fmt::format("no complete answer within {} ms of sending the request ({} bytes received)",
                                               request.reply_timeout.count(), done->received),
                                   status});
    case Stop::None:
    case Stop::Stalled:
    case Stop::Sink:
      break;
  }
  if (done->code != CURLE_OK) {
    const ErrorKind kind = classify(done->code);
    return std::unexpected(
        Error{kind, kind == ErrorKind::Cancelled ? std::string("request cancelled") : done->detail, status});
  }
  sink.response.status = status;
  return std::move(sink.response);
}

Request json_request(std::string method, std::string url, const Json& body) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = json_text(body);
  return r;
}

std::string_view reason_phrase(long status) {
  for (const auto& [code, reason] : kReasons)
    if (code == status) return reason;
  return kUnknownStatus;
}

std::string status_text(long status) {
  // Only final answers end a request; an interim 103 has always read as unknown here.
  return fmt::format("{} {}", status, status == 103 ? kUnknownStatus : reason_phrase(status));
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
  explicit Hasher(DigestAlgorithm algorithm) : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.ctx.reset(EVP_MD_CTX_new());
    s.ok = s.ctx && EVP_DigestInit_ex(s.ctx.get(), algorithm == DigestAlgorithm::Sha1 ? EVP_sha1() : EVP_sha256(),
                                      nullptr) == 1;
    // Without a thread the digest is computed inline.
    if (auto started = ServiceThread::start("download-digest",
                                            [state = state_](std::stop_token stop) { state->run(stop); })) {
      worker_ = std::move(*started);
      threaded_ = true;
    }
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view data) {
    if (!threaded_) {
      state_->digest(data);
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
    if (threaded_) {
      if (!current_.empty()) hand_over();
      // The worker digests what is queued before it ends; one that overran still owns the context.
      if (!worker_.stop()) return std::nullopt;
    }
    State& s = *state_;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!s.ok || EVP_DigestFinal_ex(s.ctx.get(), md, &len) != 1) return std::nullopt;
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
  }

 private:
  static constexpr std::size_t kBuffers = 4;
  static constexpr std::size_t kBufferBytes = 1 << 20;

  // Shared with the worker, so a worker left running past its stop limit holds what it uses.
  struct State {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx;
    bool ok = false;
    std::mutex mutex;
    std::condition_variable_any work;
    std::condition_variable space;
    std::deque<std::string> queue;
    std::vector<std::string> free;
    std::size_t allocated = 0;

    void digest(std::string_view data) {
      if (ok) ok = EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1;
    }
    // Queued buffers are digested before a stop request ends the thread.
    void run(std::stop_token stop) {
      std::unique_lock lock(mutex);
      while (work.wait(lock, stop, [&] { return !queue.empty(); })) {
        std::string buf = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        digest(buf);
        lock.lock();
        free.push_back(std::move(buf));
        space.notify_one();
      }
    }
  };

  void hand_over() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.space.wait(lock, [&] { return !s.free.empty() || s.allocated < kBuffers; });
    std::string next;
    if (!s.free.empty()) {
      next = std::move(s.free.back());
      s.free.pop_back();
    } else {
      ++s.allocated;
    }
    next.clear();
    s.queue.push_back(std::move(current_));
    current_ = std::move(next);
    s.work.notify_one();
  }

  std::shared_ptr<State> state_;
  std::string current_;  // filling on the transfer's thread
  bool threaded_ = false;
  ServiceThread worker_;  // stopped (after the queue is digested) before the state can go
};

// The body written to the partial file as it arrives, with its digest.
class FileSink final : public BodySink {
 public:
  FileSink(const DownloadRequest& request, std::filesystem::path partial)
      : request_(request), partial_(std::move(partial)) {}
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override { (void)close_file(); }

  void start_block(long status) override {
    block_status_ = status;
    block_length_.reset();
    block_chunked_ = false;
    block_location_ = false;
  }

  void field(std::string_view name, std::string_view value) override {
    if (equals_nocase(name, "content-length")) {
      const std::string text(value);
      char* end = nullptr;
      errno = 0;
      const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
      if (!text.empty() && errno == 0 && end && *end == '\0' && text.front() != '-') block_length_ = v;
    } else if (equals_nocase(name, "transfer-encoding")) {
      std::string text(value);
      for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (text.find("chunked") != std::string::npos) block_chunked_ = true;
    } else if (equals_nocase(name, "location")) {
      block_location_ = !value.empty();
    }
  }

  bool end_block() override {
    const long code = block_status_;
    if (code >= 100 && code < 200) return true;
    if (code >= 300 && code < 400 && request_.follow_redirects && block_location_) return true;
    if (code >= 200 && code < 300) return accept_response();
    status_ = code;
    return fail(DownloadFailure::Status, fmt::format("{} {}", code, reason_phrase(code)));
  }

  bool body(const Chunk& chunk) override {
    if (!started_) return fail(DownloadFailure::Receive, "body before the response headers");
    // Refused before it is written: the file never grows past the bound.
    if (request_.max_bytes && chunk.data.size() > request_.max_bytes - written_)
      return fail(DownloadFailure::TooLarge,
                  fmt::format("the body passed {} bytes ({} written)", request_.max_bytes, written_));
    std::size_t done = 0;
    while (done < chunk.data.size()) {
      const ssize_t w = ::write(fd_, chunk.data.data() + done, chunk.data.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        return fail(DownloadFailure::Write,
                    w < 0 ? std::generic_category().message(errno) : "the file accepted no bytes");
      done += static_cast<std::size_t>(w);
    }
    if (hasher_) hasher_->update(chunk.data);
    written_ += chunk.data.size();
    if (request_.on_chunk) request_.on_chunk(written_, total_, chunk.arrived);
    return true;
  }

  // What the transfer's end means for the file.
  std::expected<DownloadResult, DownloadError> finish(const Outcome& done) {
    if (done.stop != Stop::None || done.code != CURLE_OK) {
      DownloadError err = failure(done);
      err.status = started_ ? status_ : err.status;
      return discard(std::move(err));
    }
    if (!started_) return std::unexpected(DownloadError{DownloadFailure::Request, "no response", 0});

    // On the disk before anything treats it as whole: a crash after the rename must not leave a
    // cut or empty file under the final name.
    if (auto flush = sync_and_close()) return discard(DownloadError{DownloadFailure::Flush, *flush, status_});
    const bool announced = !block_chunked_ && total_ > 0;
    if (announced && written_ != total_)
      return discard(DownloadError{
          DownloadFailure::Length, fmt::format("received {} of {} bytes", written_, total_), status_});
    if (request_.digest) {
      const auto got = hasher_->hex();
      if (!got || !equals_nocase(*got, request_.digest->hex))
        return discard(DownloadError{
            DownloadFailure::Digest,
            fmt::format("expected {}, got {}", request_.digest->hex, got ? *got : std::string("(no digest)")),
            status_});
    }
    DownloadResult result{status_, written_, total_, partial_};
    if (!request_.keep_partial) {
      std::error_code ec;
      std::filesystem::rename(partial_, request_.destination, ec);
      if (ec) return discard(DownloadError{DownloadFailure::Rename, ec.message(), status_});
      // Only the new name can still be lost in a crash, never the contents: a failure is no error.
      (void)disk::sync(request_.destination.parent_path());
      result.file = request_.destination;
    }
    return result;
  }

 private:
  bool fail(DownloadFailure f, std::string message) {
    if (!failure_) failure_ = DownloadError{f, std::move(message), status_};
    return false;
  }

  // Nothing resumes from a partial file: a failure takes it away, and its room with it.
  std::unexpected<DownloadError> discard(DownloadError err) {
    (void)close_file();
    if (started_) {
      std::error_code ec;
      std::filesystem::remove(partial_, ec);
    }
    return std::unexpected(std::move(err));
  }

  DownloadError failure(const Outcome& done) const {
    switch (done.stop) {
      case Stop::Sink:
        return *failure_;
      case Stop::Cancelled:
        return DownloadError{DownloadFailure::Cancelled, "cancelled", status_};
      case Stop::Stalled:
        return DownloadError{
            DownloadFailure::Stalled,
            fmt::format("no data received for {} s", std::chrono::duration<double>(request_.stall_timeout).count()),
            status_};
      case Stop::None:
      case Stop::TooLarge:
      case Stop::ReplyLimit:
        break;
    }
    return DownloadError{started_ ? DownloadFailure::Receive : DownloadFailure::Request, done.detail, 0};
  }

  bool accept_response() {
    status_ = block_status_;
    total_ = block_chunked_ ? 0 : block_length_.value_or(0);
    if (request_.max_bytes && total_ > request_.max_bytes)
      return fail(DownloadFailure::TooLarge,
                  fmt::format("announced {} bytes, more than {} (nothing written)", total_, request_.max_bytes));
    if (request_.on_response) request_.on_response(total_);
    (void)close_file();
    fd_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail(DownloadFailure::CreateFile, std::generic_category().message(errno));
    if (request_.digest && !hasher_) hasher_.emplace(request_.digest->algorithm);
    started_ = true;
    return true;
  }

  // The flush's or the close's error text, if one failed.
  std::optional<std::string> sync_and_close() {
    if (fd_ >= 0 && ::fsync(fd_) != 0) {
      const std::string text = std::generic_category().message(errno);
      (void)close_file();
      return text;
    }
    return close_file();
  }

  // The close's error text, if it failed.
  std::optional<std::string> close_file() {
    if (fd_ < 0) return std::nullopt;
    const int r = ::close(fd_);
    fd_ = -1;
    if (r != 0 && errno != EINTR) return std::generic_category().message(errno);
    return std::nullopt;
  }

  const DownloadRequest& request_;
  const std::filesystem::path partial_;
  int fd_ = -1;
  std::optional<Hasher> hasher_;

  // The header block being read.
  long block_status_ = 0;
  std::optional<std::uint64_t> block_length_;
  bool block_chunked_ = false;
  bool block_location_ = false;

  bool started_ = false;  // a 2xx response was accepted and the file exists
  long status_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t written_ = 0;
  std::optional<DownloadError> failure_;  // why the sink stopped the transfer
};

}  // namespace

std::optional<ExpectedDigest> parse_digest(std::string_view hex) {
  if (!std::ranges::all_of(hex, [](unsigned char c) { return std::isxdigit(c) != 0; })) return std::nullopt;
  if (hex.size() == 40) return ExpectedDigest{DigestAlgorithm::Sha1, std::string(hex)};
  if (hex.size() == 64) return ExpectedDigest{DigestAlgorithm::Sha256, std::string(hex)};
  return std::nullopt;
}

std::filesystem::path partial_path(const std::filesystem::path& destination) {
  std::filesystem::path p = destination;
  p += ".partial";
  return p;
}

std::expected<DownloadResult, DownloadError> download_to_file(const DownloadRequest& request) {
  Request get;
  get.url = request.url;
  get.headers = request.headers;
  get.connect_timeout = request.connect_timeout;
  get.low_speed_time = std::chrono::seconds(0);  // the stall limit reads the clock instead
  if (request.cancelled) get.cancelled = [&request] { return request.cancelled(); };
  get.follow_redirects = request.follow_redirects;

  std::shared_ptr<Clock> clock = request.clock ? request.clock : real_clock();
  // One left by an earlier run that ended without cleaning up (a crash, a power loss) would
  // otherwise hold its room until this download gets as far as creating the file, if ever.
  const std::filesystem::path partial = partial_path(request.destination);
  std::error_code ec;
  std::filesystem::remove(partial, ec);
  FileSink sink(request, partial);
  auto done = perform(get, FileTransfer{clock.get(), request.stall_timeout, 256L * 1024L}, sink);
  if (!done) return std::unexpected(DownloadError{DownloadFailure::Request, done.error().message, 0});
  return sink.finish(*done);
}

}  // namespace orevani::http
