#include "local_llm/local_llm.h"

#include <algorithm>
#include <charconv>

#include "core/log_targets.h"
#include "core/logging.h"
#include "local_llm/internal/client.h"

namespace orevani {

namespace {

using Pid = platform::ProcessSupervisor::Pid;
using namespace std::chrono_literals;

constexpr auto kSettle = 500ms;         // after a stop, before looking again
constexpr auto kStartPoll = 500ms;      // between the alive checks of a starting server
constexpr int kStartPolls = 20;
constexpr auto kStopPoll = 100ms;
constexpr auto kTermGrace = 3000ms;     // SIGTERM's time before SIGKILL
constexpr auto kKillGrace = 2000ms;

bool fits_u32_digits(std::string_view piece, std::uint32_t& out) {
  if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out);
  return ec == std::errc() && end == piece.data() + piece.size();
}

}  // namespace

std::filesystem::path local_llm_base_dir(const std::filesystem::path& data_dir) { return data_dir / "ollama"; }

std::filesystem::path local_llm_binary_path(const std::filesystem::path& base_dir) {
  return base_dir / std::string(kLocalLlmVersion) / std::string(kLocalLlmBinaryInVersionDir);
}

bool is_local_llm_installed(const std::filesystem::path& base_dir) {
  std::error_code ec;
  return std::filesystem::exists(local_llm_binary_path(base_dir), ec) && !ec;
}

std::filesystem::path old_install_path(const std::filesystem::path& base_dir) { return base_dir / "Ollama.app"; }

bool has_old_install(const std::filesystem::path& base_dir) {
  std::error_code ec;
  return std::filesystem::exists(old_install_path(base_dir), ec) && !ec;
}

bool is_supported_server_version(std::string_view version) {
  const auto cut = version.find_first_of("-+");
  std::string_view core = version.substr(0, cut);
  const auto dot = core.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view rest = core.substr(dot + 1);
  std::uint32_t major = 0, minor = 0;
  if (!fits_u32_digits(core.substr(0, dot), major) || !fits_u32_digits(rest.substr(0, rest.find('.')), minor))
    return false;
  return major >= 1 || minor >= 19;
}

OllamaManager::OllamaManager(std::filesystem::path base_dir, std::shared_ptr<platform::ProcessSupervisor> processes,
                             std::shared_ptr<Clock> clock, std::string base_url)
    : base_dir_(std::move(base_dir)),
      base_url_(std::move(base_url)),
      processes_(std::move(processes)),
      clock_(std::move(clock)) {}

bool OllamaManager::is_server_running() const { return local_llm::tags_reachable(base_url_); }

std::optional<Pid> OllamaManager::child_pid() const {
  std::lock_guard lock(child_mutex_);
  return child_;
}

AppResult<void> OllamaManager::ensure_running() { return ensure_running_while({}); }

AppResult<void> OllamaManager::ensure_running_while(const std::function<bool()>& wanted) {
  std::lock_guard sequence(sequence_);
  if (!local_llm::tags_reachable(base_url_)) return start_locked(wanted);

  auto version = local_llm::get_server_version(base_url_);
  if (!version) {
    log::warn(kOllamaManagerLog, "Ollamaサーバーのバージョン取得に失敗。再起動を試行");
    stop_locked();
    clock_->sleep_for(kSettle);
    if (local_llm::tags_reachable(base_url_)) {
      log::error(kOllamaManagerLog,
                 "外部 Ollama サーバーが応答不能状態で稼働中。Ollama を手動で終了してから再試行してください");
      return {};
    }
    return start_locked(wanted);
  }
  if (is_supported_server_version(*version)) {
    log::info(kOllamaManagerLog, "Ollamaサーバー稼働中 (version={})", *version);
    return {};
  }
  log::warn(kOllamaManagerLog, "Ollamaサーバーが古いバージョン ({}) で稼働中。Gemma 4 対応のため再起動を試行", *version);
  stop_locked();
  clock_->sleep_for(kSettle);
  if (local_llm::tags_reachable(base_url_)) {
    // Someone else's server: it is left alone and later requests reach it unchanged.
    log::error(kOllamaManagerLog,
               "外部起動の Ollama サーバーが古いバージョン ({}) で稼働中。Gemma 4 の指示追従が低下します。Ollama "
               "を手動で終了してからアプリを再起動してください (Windows: タスクマネージャー / macOS: Activity Monitor)",
               *version);
    return {};
  }
  return start_locked(wanted);
}

AppResult<void> OllamaManager::start_locked(const std::function<bool()>& wanted) {
  if (local_llm::tags_reachable(base_url_)) return {};
  if (!is_binary_installed()) return std::unexpected(AppError::ollama_server("Ollamaバイナリがインストールされていません"));

  // A child of ours that no longer answers is not left behind.
  forget_child_if_ended();
  if (auto old = child_pid()) {
    terminate({*old});
    forget_child_if_ended();
  }

  // The exit's stop may already be over: nothing would end a server started now.
  if (closed_) return std::unexpected(AppError::ollama_server("アプリケーションの終了中のためサーバーを起動しません"));
  platform::ChildCommand command{binary_path(), {"serve"}, {{"OLLAMA_HOST", base_url_}}};
  auto pid = processes_->spawn(command);
  if (!pid) return std::unexpected(AppError::ollama_server("サーバー起動失敗: " + pid.error()));
  {
    std::lock_guard lock(child_mutex_);
    child_ = *pid;
  }

  for (int i = 0; i < kStartPolls; ++i) {
    if (closed_ || stops_waiting_ > 0 || (wanted && !wanted())) {
      // Whoever made us give up may never stop it: the process started here ends here.
      terminate({*pid});
      forget_child_if_ended();
      return std::unexpected(AppError::ollama_server("サーバーの停止が要求されたため起動を中断しました"));
    }
    clock_->sleep_for(kStartPoll);
    if (local_llm::tags_reachable(base_url_)) {
      log::info(kOllamaManagerLog, "Ollamaサーバーが起動しました");
      return {};
    }
  }
  // A server that never came up is not left running in the background.
  terminate({*pid});
  forget_child_if_ended();
  return std::unexpected(AppError::ollama_server("サーバーの起動がタイムアウトしました"));
}

void OllamaManager::stop_server() {
  ++stops_waiting_;
  std::lock_guard sequence(sequence_);
  --stops_waiting_;
  stop_locked();
}

void OllamaManager::stop_locked() {
  forget_child_if_ended();
  const auto child = child_pid();
  std::vector<Pid> targets;
  if (child) targets.push_back(*child);
  // Leftovers of an earlier run: only processes of our user running exactly our installed binary.
  for (Pid pid : processes_->find_by_executable(binary_path())) {
    if (child && pid == *child) continue;
    log::info(kOllamaManagerLog, "インストール先の Ollama プロセスを停止します (pid={})", pid);
    targets.push_back(pid);
  }
  if (targets.empty()) return;

  const auto left = terminate(targets);
  if (child && std::find(left.begin(), left.end(), *child) == left.end())
    log::info(kOllamaManagerLog, "Ollamaサーバー (自前 child) を停止しました");
  for (Pid pid : targets)
    if (!child || pid != *child) processes_->release(pid);
  forget_child_if_ended();
}

std::vector<Pid> OllamaManager::terminate(std::vector<Pid> pids) {
  auto wait_for_exit = [&](Clock::Duration grace) {
    for (auto waited = Clock::Duration(0);; waited += kStopPoll) {
      std::erase_if(pids, [&](Pid p) { return processes_->has_exited(p); });
      if (pids.empty() || waited >= grace) return;
      clock_->sleep_for(kStopPoll);
    }
  };
  for (Pid pid : pids) processes_->signal(pid, platform::StopSignal::Terminate);
  wait_for_exit(kTermGrace);
  if (pids.empty()) return pids;
  log::warn(kOllamaManagerLog, "SIGTERM では停止しなかったため SIGKILL で再試行します (base_dir 配下限定)");
  for (Pid pid : pids) processes_->signal(pid, platform::StopSignal::Kill);
  wait_for_exit(kKillGrace);
  for (Pid pid : pids) log::error(kOllamaManagerLog, "Ollama プロセスが SIGKILL 後も終了しません (pid={})", pid);
  return pids;
}

void OllamaManager::forget_child_if_ended() {
  std::lock_guard lock(child_mutex_);
  if (child_ && processes_->has_exited(*child_)) {
    processes_->release(*child_);
    child_.reset();
  }
}

void ollama_startup_task(LocalLlmWantedState& wanted, std::string_view base_url, bool migrate, bool installed,
                         const std::function<AppResult<void>()>& download) {
  static constexpr std::string_view kTarget = log_target::kApp;
  if (migrate || !installed) {
    if (!download) {
      log::debug(kTarget, "setup: local server download not built into this version");
      return;
    }
    if (migrate) log::info(kTarget, "旧 Ollama バイナリを検出。最新バージョンへ自動マイグレーションを開始します");
    else log::info(kTarget, "Ollama バイナリ未インストール。自動ダウンロードを開始します");
    if (auto r = download(); !r) {
      if (migrate) log::warn(kTarget, "Ollama 自動マイグレーションに失敗: {}", r.error().message());
      else log::warn(kTarget, "Ollama 自動ダウンロードに失敗: {}", r.error().message());
      return;
    }
  }
  // The download can take minutes: the start goes to the switches' job, which reads the settings
  // as they are now, and a later switch wins over it.
  const auto log_version = [url = std::string(base_url)] {
    if (auto version = local_llm::get_server_version(url)) log::info(kTarget, "Ollama server バージョン: {}", *version);
    else log::warn(kTarget, "Ollama server バージョン取得不可（未起動または応答不能）");
  };
  wanted.settings_changed(
      [log_version](const AppError& e) {
        log::warn(kTarget, "アプリ起動時のOllamaサーバー自動起動に失敗: {}", e.message());
        log_version();
      },
      log_version);
}

}  // namespace orevani
