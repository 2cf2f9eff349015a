#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/log_targets.h"
#include "platform/process_supervisor.h"
#include "services/local_server.h"

namespace orevani {

inline constexpr const char* kOllamaManagerLog = log_target::kOllamaManager;
// The server version the application installs; also the name of its directory under the base.
inline constexpr std::string_view kOllamaVersion = "0.21.0";

// Where the release archives keep the server executable.
inline constexpr std::string_view kOllamaBinaryInVersionDir = "bin/ollama";

// <data dir>/ollama
std::filesystem::path ollama_base_dir(const std::filesystem::path& data_dir);
// <base>/0.21.0/bin/ollama: the server executable as the release tarball lays it out.
std::filesystem::path ollama_binary_path(const std::filesystem::path& base_dir);
// The executable exists (links followed; any error counts as absent).
bool is_ollama_binary_installed(const std::filesystem::path& base_dir);
// An install left by earlier releases directly under the base (a directory or a single file).
std::filesystem::path old_install_path(const std::filesystem::path& base_dir);
bool has_old_install(const std::filesystem::path& base_dir);

// 0.19 or newer: the part before "-" or "+", at least two dotted pieces, the first two decimal
// numbers that fit 32 bits.
bool is_supported_server_version(std::string_view version);

// The private local language-model server: where it is installed, starting it when nothing
// answers, and stopping what this application started. One lock serialises the start and stop
// sequences, so two callers never start two servers and the stored child is always ours.
class OllamaManager final : public LocalServer {
 public:
  OllamaManager(std::filesystem::path base_dir, std::shared_ptr<platform::ProcessSupervisor> processes,
                std::shared_ptr<Clock> clock);

  const std::filesystem::path& base_dir() const { return base_dir_; }
  std::filesystem::path binary_path() const { return ollama_binary_path(base_dir_); }
  bool is_binary_installed() const override { return is_ollama_binary_installed(base_dir_); }
  bool has_old_install() const override { return orevani::has_old_install(base_dir_); }
  // Something answers the alive check.
  bool is_server_running() const;
  AppResult<void> ensure_running() override;
  void stop_server() override;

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
  AppResult<void> start_locked();
  void stop_locked();
  // SIGTERM, then SIGKILL for what is left; answers the processes still alive at the end.
  std::vector<platform::ProcessSupervisor::Pid> terminate(std::vector<platform::ProcessSupervisor::Pid> pids);
  void forget_child_if_ended();

  std::filesystem::path base_dir_;
  std::shared_ptr<platform::ProcessSupervisor> processes_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<std::atomic<bool>> cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> installing_{false};
  std::mutex sequence_;  // held across a whole ensure_running or stop_server
  // A stop is waiting: a start in progress gives up its polls so the stop comes first.
  std::atomic<int> stops_waiting_{0};
  mutable std::mutex child_mutex_;
  std::optional<platform::ProcessSupervisor::Pid> child_;
};

// The background start at application start: install when needed (`download`, empty while no
// installer is built in), start the server and log its version. Never fails; every problem is a
// warning.
void ollama_startup_task(LocalServer& server, bool migrate, bool installed,
                         const std::function<AppResult<void>()>& download);

}  // namespace orevani
