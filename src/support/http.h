#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/text.h"

namespace orevani::http {

// How a request failed before a response arrived.
enum class ErrorKind {
  Connect,         // name resolution, connection, TLS handshake
  Timeout,         // a time limit of the request ran out
  Cancelled,       // the cancel hook asked to stop
  InvalidRequest,  // refused before anything was sent (for example a header with a line break)
  TooLarge,        // the reply body grew past Request::max_body_bytes
  Other,           // any other sending or receiving failure
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;  // the transport's description; never holds header values
  // The response status when the head had arrived before the failure (0 otherwise).
  long status = 0;
  // Connection failures and time-outs: the callers' "network" class of errors.
  bool is_connect_or_timeout() const { return kind == ErrorKind::Connect || kind == ErrorKind::Timeout; }
};

struct Header {
  std::string name;
  std::string value;
};

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;      // a file part when set
  std::optional<std::string> content_type;  // of a file part
};

// What a streamed request (Request::on_data) keeps of a reply body with another status than 2xx.
inline constexpr std::size_t kMaxStreamedErrorBodyBytes = 64 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;        // sent as is, with the headers' Content-Type
  std::vector<MultipartPart> multipart;   // a multipart/form-data body when not empty
  std::chrono::milliseconds connect_timeout{15000};
  // Whole request, 0 for none; a stalled transfer still ends through the low-speed limit.
  std::chrono::milliseconds total_timeout{0};
  // The answer, from the moment the request (its body included) is sent to the reply's last byte;
  // 0 for none. The upload itself is not limited, so a large body may take what a slow link needs,
  // but a server that answers a few bytes at a time cannot hold the caller. Runs out as
  // ErrorKind::Timeout.
  std::chrono::milliseconds reply_timeout{0};
  // Abort when fewer than `low_speed_bytes` per second arrive for `low_speed_time` (0: off).
  std::chrono::seconds low_speed_time{60};
  long low_speed_bytes = 1;
  // Asked before every received chunk, about every second and while data moves; true stops the
  // request (ErrorKind::Cancelled), even while nothing arrives.
  std::function<bool()> cancelled;
  // When set, the body bytes of a 2xx response go here as they arrive instead of into
  // Response::body; any other status keeps its body in Response::body, up to
  // kMaxStreamedErrorBodyBytes (a longer one ends the request as an error).
  std::function<void(std::string_view)> on_data;
  // Bytes received so far and the announced total (0 when unknown), while data moves.
  std::function<void(std::uint64_t received, std::uint64_t total)> on_progress;
  // Bound on the reply body kept in memory (0: none); a longer reply ends as ErrorKind::TooLarge.
  std::size_t max_body_bytes = 0;
  // Off by default: a redirect to another host would carry the request's key headers along.
  bool follow_redirects = false;
};

struct Response {
  long status = 0;
  std::string body;
  std::vector<Header> headers;

  bool ok() const { return status >= 200 && status <= 299; }
  std::optional<std::string> header(std::string_view name) const;
};

// Performs one request on its own connection; any HTTP status is a response.
std::expected<Response, Error> send(const Request& request);

enum class DigestAlgorithm { Sha1, Sha256 };

struct ExpectedDigest {
  DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
  std::string hex;  // lower or upper case
};

// A digest written in hex, its algorithm told by its length (40 digits SHA-1, 64 SHA-256); none
// for anything else.
std::optional<ExpectedDigest> parse_digest(std::string_view hex);

// A GET whose body streams into a file, never into memory.
struct DownloadRequest {
  std::string url;
  std::vector<Header> headers;
  // The body is written to "<destination>.partial"; on success it is renamed to `destination`
  // (replacing an existing file) unless `keep_partial` asks to leave it for the caller.
  std::filesystem::path destination;
  bool keep_partial = false;
  std::chrono::milliseconds connect_timeout{15000};
  // No body byte (or, before the response, no response) for this long ends the transfer with
  // DownloadFailure::Stalled. Read on `clock`; there is no limit on the whole transfer.
  Clock::Duration stall_timeout{60000};
  std::shared_ptr<Clock> clock;  // the real clock when null
  // Asked before every received chunk and on the transport's progress ticks (about once a second
  // while nothing arrives); true stops the transfer, deletes the partial file and answers Cancelled.
  std::function<bool()> cancelled;
  // Once the final response's status is 2xx and before the partial file is created: the announced
  // body length (0 when none is announced).
  std::function<void(std::uint64_t total)> on_response;
  // After every chunk written: bytes written so far, the announced total (0 when unknown) and when
  // the chunk arrived (read before it is written, so whoever watches the file sees a settled time).
  std::function<void(std::uint64_t written, std::uint64_t total, Clock::TimePoint at)> on_chunk;
  // Checked before the rename; a mismatch fails with DownloadFailure::Digest.
  std::optional<ExpectedDigest> digest;
  // The most body bytes the file may take (0: no bound). A larger announced length fails before
  // the file is created; a body that grows past it (an endless chunked one, say) is stopped at the
  // chunk that would pass it. Either way DownloadFailure::TooLarge, and no partial file is left.
  std::uint64_t max_bytes = 0;
  bool follow_redirects = true;
};

enum class DownloadFailure {
  Request,     // no response: connection, TLS or protocol failure before the status arrived
  Status,      // the final status is not 2xx; no file was created
  CreateFile,  // the partial file cannot be created
  Cancelled,   // `cancelled` answered true; the partial file (if any) is gone
  Stalled,     // nothing arrived for `stall_timeout`
  Receive,     // the connection broke or the transport failed while the body arrived
  Write,       // writing the partial file failed
  Flush,       // flushing the partial file to the disk or closing it failed
  TooLarge,    // the body is longer than `max_bytes`; the partial file (if any) is gone
  Length,      // the body is shorter or longer than the announced length
  Digest,      // the body's digest is not the expected one
  Rename,      // the finished file cannot be renamed into place
};

struct DownloadError {
  DownloadFailure failure = DownloadFailure::Request;
  std::string message;  // the transport's or the file system's text, or what did not match
  long status = 0;      // the final status when one arrived
};

struct DownloadResult {
  long status = 0;
  std::uint64_t bytes = 0;  // written to the file
  std::uint64_t total = 0;  // the announced length, 0 when none
  std::filesystem::path file;  // `destination`, or the partial file with `keep_partial`
};

// "<path>.partial".
std::filesystem::path partial_path(const std::filesystem::path& destination);

// Runs the download on the calling thread. The finished file is flushed to the disk before it is
// renamed or handed over. A partial file left from an earlier run is deleted first, and every
// failure deletes the one this download wrote: nothing resumes from it.
std::expected<DownloadResult, DownloadError> download_to_file(const DownloadRequest& request);

// The standard reason phrase of an HTTP status ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(long status);

// A request with a JSON body and its Content-Type.
Request json_request(std::string method, std::string url, const Json& body);

// The base address of a remote service: `override_url` when not empty (tests point clients at
// loopback mock servers this way), else the default. No trailing slash.
std::string base_url(std::string_view override_url, std::string_view default_url);

// "401 Unauthorized": the code and its standard reason phrase, or "<unknown status code>".
std::string status_text(long status);

// One path segment with every byte outside A-Z a-z 0-9 - . _ ~ percent-encoded, so a value
// cannot add segments, a query or a fragment to the address.
std::string encode_path_segment(std::string_view value);

// False for a value that would break the header block (CR, LF, NUL or another control character).
bool is_valid_header_value(std::string_view value);

}  // namespace orevani::http
