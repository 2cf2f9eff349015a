#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/runtime.h"
#include "core/text.h"
#include "db/database.h"
#include "services/local_server.h"
#include "services/ollama_manager.h"

// Installing the private local server from its release archive, pulling models into it, and the
// status the settings screen shows.
namespace orevani {

inline constexpr const char* kOllamaReleaseUrlEnv = "OREVANI_OLLAMA_RELEASE_URL";
inline constexpr const char* kOllamaReleaseSha256Env = "OREVANI_OLLAMA_RELEASE_SHA256";

// The release asset of the pinned server version for this platform: where it is, and its SHA-256
// (empty: taken from the checksum list the release publishes beside its assets, sha256sum.txt).
// The archive kind (tar with gzip or zstd, or ZIP) is recognised when it is read; the server
// executable sits at bin/ollama inside it.
struct OllamaRelease {
  std::string url;
  std::string sha256;

  // The build settings.
  static OllamaRelease built_in();
  // The build settings with another address and digest laid over them (empty: not given); a new
  // address without its own digest reads the checksum list beside it.
  static OllamaRelease built_in_with(std::string_view url, std::string_view sha256);
};

// Where the checksum list of the release holding `asset_url` is, when it may be trusted to vouch
// for the asset: HTTPS, or plain HTTP on the loopback interface. None otherwise.
std::optional<std::string> checksum_list_url(std::string_view asset_url);
// The hex digest listed for `file_name` in a sha256sum-style text ("<hex>  [*][./]name" lines).
std::optional<std::string> find_listed_sha256(std::string_view list, std::string_view file_name);

// The payload of "ollama-progress".
struct OllamaProgress {
  std::string phase;  // "binary", "extracting", "starting", "model", "complete"
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double percentage = 0;
};
Json to_json(const OllamaProgress& p);
using OllamaProgressFn = std::function<void(const OllamaProgress&)>;
// Broadcasts one "ollama-progress" event; a failed delivery is dropped without a word.
void emit_ollama_progress(EventSink* events, const OllamaProgress& p);

struct OllamaInstallOptions {
  OllamaRelease release;
  // No byte for this long ends the download; there is no limit on the whole transfer.
  Clock::Duration stall_timeout = std::chrono::seconds(60);
  std::shared_ptr<Runtime> runtime;  // the unpacking runs on its blocking pool (inline when null)
};

// Downloads the release archive into the version directory, checks its digest, unpacks it beside
// the install and swaps it in once the server executable is there (mode 0755), then removes an
// install of the older layout. "binary" after every chunk, "extracting" before the unpack. One
// install at a time; the manager's cancel flag stops the download. Failures are OllamaServer errors.
AppResult<void> download_binary(OllamaManager& manager, const OllamaInstallOptions& options,
                                const OllamaProgressFn& progress);

// Removes the install an earlier release left directly under the base directory; only logs.
void remove_old_install(const std::filesystem::path& base_dir);

// Has the server pull `name` from its registry: "model" for layers above 1,000,000 bytes,
// "complete" when it reports success, then waits (up to 15 checks, 1 s apart on `clock`) until it
// lists the model. `cancel` is cleared first and stops the transfer. Own failures are OllamaModel
// errors; a failed server start is passed on unchanged.
AppResult<void> pull_model(LocalServer& server, std::atomic<bool>& cancel, std::string_view name,
                           const OllamaProgressFn& progress, Clock& clock);

struct OllamaStatus {
  bool binary_installed = false;
  bool server_running = false;
  bool model_available = false;
  std::string current_model;
  bool formatting_model_available = false;
};
Json to_json(const OllamaStatus& s);

// The install, whether the server answers and whether it holds the offline translation and
// formatting models named by the settings. Asks the server nothing when nothing is installed.
OllamaStatus ollama_status(const OllamaManager& manager, db::Database& database);

}  // namespace orevani
