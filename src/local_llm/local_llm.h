#pragma once

// The local language model: the private server's install, start and stop, model pulls, and the
// offline formatting and translation the dictation runs on it. The server's HTTP client and the
// translation prompts' checks are internal.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/log_targets.h"
#include "core/runtime.h"
#include "core/text.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "platform/process_supervisor.h"

// Where the server answers.
namespace orevani::local_llm {

inline constexpr std::string_view kDefaultBaseUrl = "http://127.0.0.1:11434";
inline constexpr const char* kBaseUrlEnv = "OREVANI_OLLAMA_BASE_URL";

}  // namespace orevani::local_llm

namespace orevani {

// What the settings need of the local language-model server's manager.
class LocalLlmServer {
 public:
  virtual ~LocalLlmServer() = default;
  virtual bool is_binary_installed() const = 0;
  // An install of an earlier release that a new download replaces.
  virtual bool has_old_install() const { return false; }
  // Reuses or starts the installed server and waits until it answers.
  virtual AppResult<void> ensure_running() = 0;
  // The same, but a start in progress gives up (and fails) as soon as `wanted` answers false.
  virtual AppResult<void> ensure_running_while(const std::function<bool()>& wanted) {
    (void)wanted;
    return ensure_running();
  }
  // Never fails.
  virtual void stop_server() = 0;
  // At exit, before the last stop: from now on no start runs a server, and a start in progress
  // gives up, so nothing comes after the stop.
  virtual void close() {}
};

// Brings the local server in line with the settings after a switch (the settings command, the
// tray, the widget menu). A caller only records that the settings changed and returns; one job
// at a time reads what they need now, starts or stops the server, and goes on while newer
// requests came in meanwhile. So a burst of switches holds one worker, not one each, and ends in
// the state the last switch asked for.
class LocalLlmWantedState : public std::enable_shared_from_this<LocalLlmWantedState> {
 public:
  using Spawner = std::function<void(std::function<void()>)>;
  using StartFailed = std::function<void(const AppError&)>;
  using Started = std::function<void()>;

  // Made with std::make_shared. `spawn` runs the job (a pool for tasks that wait).
  LocalLlmWantedState(std::shared_ptr<LocalLlmServer> server, db::Database& database, Spawner spawn);

  // Reads whether the settings need the server (under the database lock: the caller must not
  // hold it) and returns. The job then starts the server when they need it and it is installed,
  // stops it when they do not, and leaves it alone otherwise; a start still running gives up once
  // a newer request no longer needs the server. `start_failed` hears of a failed start made for
  // this request (not of one that gave way to a newer request or to the exit), `started` of one
  // that succeeded. Once closed, nothing is read.
  void settings_changed(StartFailed start_failed, Started started = {});
  // At exit: what waits is dropped, a start in progress gives up, later requests are ignored.
  void close();
  const std::shared_ptr<LocalLlmServer>& server() const { return server_; }

 private:
  struct Request {
    bool needed = false;
    StartFailed start_failed;
    Started started;
  };
  void run_jobs();
  void apply(const Request& r);

  std::shared_ptr<LocalLlmServer> server_;
  db::Database& database_;
  Spawner spawn_;
  std::mutex mutex_;
  std::optional<Request> pending_;  // the newest request no job has taken yet
  bool busy_ = false;               // a job is spawned or running
  bool closed_ = false;
};

// True when translation or formatting is on in offline mode; unreadable keys count as off.
bool needs_ollama(db::Connection& conn);


inline constexpr const char* kOllamaManagerLog = log_target::kOllamaManager;
// The server version the application installs; also the name of its directory under the base.
inline constexpr std::string_view kLocalLlmVersion = "0.21.0";

// Where the release archives keep the server executable.
inline constexpr std::string_view kLocalLlmBinaryInVersionDir = "bin/ollama";

// <data dir>/ollama
std::filesystem::path local_llm_base_dir(const std::filesystem::path& data_dir);
// <base>/0.21.0/bin/ollama: the server executable as the release tarball lays it out.
std::filesystem::path local_llm_binary_path(const std::filesystem::path& base_dir);
// The executable exists (links followed; any error counts as absent).
bool is_local_llm_installed(const std::filesystem::path& base_dir);
// An install left by earlier releases directly under the base (a directory or a single file).
std::filesystem::path old_install_path(const std::filesystem::path& base_dir);
bool has_old_install(const std::filesystem::path& base_dir);

// 0.19 or newer: the part before "-" or "+", at least two dotted pieces, the first two decimal
// numbers that fit 32 bits.
bool is_supported_server_version(std::string_view version);

// The private local language-model server: where it is installed, starting it when nothing
// answers, and stopping what this application started. One lock serialises the start and stop
// sequences, so two callers never start two servers and the stored child is always ours. Once
// closed (at exit) it starts nothing more.
class OllamaManager final : public LocalLlmServer {
 public:
  // `base_url`: where the server answers (no trailing slash), and where a server it starts listens.
  OllamaManager(std::filesystem::path base_dir, std::shared_ptr<platform::ProcessSupervisor> processes,
                std::shared_ptr<Clock> clock, std::string base_url);

  const std::filesystem::path& base_dir() const { return base_dir_; }
  const std::string& base_url() const { return base_url_; }
  std::filesystem::path binary_path() const { return local_llm_binary_path(base_dir_); }
  bool is_binary_installed() const override { return is_local_llm_installed(base_dir_); }
  bool has_old_install() const override { return orevani::has_old_install(base_dir_); }
  // Something answers the alive check.
  bool is_server_running() const;
  AppResult<void> ensure_running() override;
  AppResult<void> ensure_running_while(const std::function<bool()>& wanted) override;
  void stop_server() override;
  void close() override { closed_ = true; }

  // Shared by the server download and the model pull; the cancel command sets it.
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_flag_; }
  // A stop_server call is waiting for the start or stop in progress.
  bool stop_pending() const { return stops_waiting_ > 0; }
  // The server process this application started, while it runs.
  std::optional<platform::ProcessSupervisor::Pid> child_pid() const;
  const std::shared_ptr<Clock>& clock() const { return clock_; }
  // One install at a time: false while another one runs.
  bool begin_install() { return !installing_.exchange(true); }
  void end_install() { installing_ = false; }

 private:
  AppResult<void> start_locked(const std::function<bool()>& wanted);
  void stop_locked();
  // SIGTERM, then SIGKILL for what is left; answers the processes still alive at the end.
  std::vector<platform::ProcessSupervisor::Pid> terminate(std::vector<platform::ProcessSupervisor::Pid> pids);
  void forget_child_if_ended();

  std::filesystem::path base_dir_;
  std::string base_url_;
  std::shared_ptr<platform::ProcessSupervisor> processes_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<std::atomic<bool>> cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> installing_{false};
  std::mutex sequence_;  // held across a whole ensure_running or stop_server
  // A stop is waiting: a start in progress gives up its polls so the stop comes first.
  std::atomic<int> stops_waiting_{0};
  // Read under `sequence_` before every spawn; set without it, so a start in progress sees it too.
  std::atomic<bool> closed_{false};
  mutable std::mutex child_mutex_;
  std::optional<platform::ProcessSupervisor::Pid> child_;
};

// The background start at application start: install when needed (`download`, empty while no
// installer is built in), then hand the start to `wanted`'s job, which reads the settings as they
// are by then, and log the version of the server at `base_url` once it started. Never fails;
// every problem is a warning.
void ollama_startup_task(LocalLlmWantedState& wanted, std::string_view base_url, bool migrate, bool installed,
                         const std::function<AppResult<void>()>& download);

}  // namespace orevani

// Installing the private local server from its release archive, pulling models into it, and the
// status the settings screen shows.
namespace orevani {

inline constexpr const char* kLocalLlmReleaseUrlEnv = "OREVANI_OLLAMA_RELEASE_URL";
inline constexpr const char* kLocalLlmReleaseSha256Env = "OREVANI_OLLAMA_RELEASE_SHA256";

// The release asset of the pinned server version for this platform: where it is, its SHA-256
// (empty: taken from the checksum list the release publishes beside its assets, sha256sum.txt) and
// its size in bytes (0: not pinned).
// The archive kind (tar with gzip or zstd, or ZIP) is recognised when it is read; the server
// executable sits at bin/ollama inside it.
struct LocalLlmRelease {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;

  // The build settings.
  static LocalLlmRelease built_in();
  // The build settings with another address and digest laid over them (empty: not given); a new
  // address without its own digest reads the checksum list beside it, and has no pinned size.
  static LocalLlmRelease built_in_with(std::string_view url, std::string_view sha256);
};

// The local language-model server's configuration: where it answers, and the release archive a
// private install fetches.
struct LocalLlmConfig {
  std::string base_url{local_llm::kDefaultBaseUrl};
  LocalLlmRelease release = LocalLlmRelease::built_in();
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
using LocalLlmProgressFn = std::function<void(const OllamaProgress&)>;
// Broadcasts one "ollama-progress" event; a failed delivery is dropped without a word.
void emit_ollama_progress(EventSink* events, const OllamaProgress& p);

// The most an archive of no pinned size may take; the release archive is under 2 GB.
inline constexpr std::uint64_t kLocalLlmArchiveCeiling = std::uint64_t{4} << 30;

struct LocalLlmInstallOptions {
  LocalLlmRelease release;
  // The bound of a download whose release pins no size: a host sending more (an endless body, say)
  // cannot fill the disk.
  std::uint64_t max_archive_bytes = kLocalLlmArchiveCeiling;
  // No byte for this long ends the download; there is no limit on the whole transfer.
  Clock::Duration stall_timeout = std::chrono::seconds(60);
  std::shared_ptr<Runtime> runtime;  // the unpacking runs on its blocking pool (inline when null)
};

// Downloads the release archive into the version directory, checks its digest, unpacks it beside
// the install and swaps it in once the server executable is there (mode 0755), then removes an
// install of the older layout. "binary" after every chunk, "extracting" before the unpack. One
// install at a time; the manager's cancel flag stops the download. Failures are OllamaServer errors.
// The archive may take the release's pinned size, else `max_archive_bytes`.
AppResult<void> download_binary(OllamaManager& manager, const LocalLlmInstallOptions& options,
                                const LocalLlmProgressFn& progress);

// Removes the install an earlier release left directly under the base directory; only logs.
void remove_old_install(const std::filesystem::path& base_dir);

// Has the server at `base_url` pull `name` from its registry: "model" for layers above 1,000,000
// bytes, "complete" when it reports success, then waits (up to 15 checks, 1 s apart on `clock`)
// until it lists the model. `cancel` is cleared first and stops the transfer. Own failures are
// OllamaModel errors; a failed server start is passed on unchanged.
AppResult<void> pull_model(LocalLlmServer& server, std::string_view base_url, std::atomic<bool>& cancel,
                           std::string_view name, const LocalLlmProgressFn& progress, Clock& clock);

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

// The dictation pipeline's roads through the local language-model server: formatting (best
// effort, never started for it) and translation (the server is started when needed).
namespace orevani {

inline constexpr const char* kContextFormatterLog = log_target::kContextFormatter;

// What the formatting step hands the offline formatter: the built rule list and, for the logs,
// the matched category and the sizes the list was built from.
struct OfflineFormatRequest {
  std::string text;
  std::string model;
  std::vector<std::string> rules;
  std::optional<std::string> category_id;
  std::size_t global_rules = 0;
  std::size_t dictionary_entries = 0;
};

// The formatted text from the server at `base_url`, or the text unchanged when anything is missing
// or fails (each case logged).
std::string format_offline(std::string_view base_url, const OfflineFormatRequest& request, Clock& clock);

// Older than 0.19 as the formatter judges it: fewer than two dotted parts, or a major part that is
// 0 or unreadable together with a minor part below 19 or unreadable.
bool formatter_sees_old_server(std::string_view version);

// Starts the server when needed, then translates on it (at `base_url`); the error of either step
// unchanged.
AppResult<std::string> translate_with_local_server(LocalLlmServer& server, std::string_view base_url,
                                                   std::string_view text, std::string_view source_name,
                                                   std::string_view target_name, std::string_view model,
                                                   std::span<const std::string> prompts, Clock& clock);

// None, or Some("text") with the quotes and backslashes escaped, as the logs show optional values.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace orevani
