#include "local_llm/local_llm.h"

#include <cstdlib>

#include "core/event_names.h"
#include "core/logging.h"
#include "support/http.h"
#include "local_llm/internal/client.h"
#include "models/settings.h"
#include "support/archive_extract.h"
#include "services/settings_service.h"

#ifndef OREVANI_OLLAMA_RELEASE_URL
#define OREVANI_OLLAMA_RELEASE_URL ""
#endif
#ifndef OREVANI_OLLAMA_RELEASE_SHA256
#define OREVANI_OLLAMA_RELEASE_SHA256 ""
#endif
#ifndef OREVANI_OLLAMA_RELEASE_SIZE
#define OREVANI_OLLAMA_RELEASE_SIZE 0
#endif

namespace orevani {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kSmallLayerBytes = 1'000'000;
constexpr int kRegistryChecks = 15;
constexpr auto kRegistryPause = 1s;
constexpr auto kPullLimit = std::chrono::seconds(7200);
constexpr auto kChecksumListLimit = std::chrono::seconds(60);
constexpr std::size_t kMaxChecksumListBytes = 1 << 20;
constexpr std::string_view kCancelled = "キャンセルされました";
constexpr std::string_view kBinaryMissing = "バイナリのダウンロード後にollamaが見つかりません";

AppError server_error(std::string text) { return AppError::ollama_server(std::move(text)); }
AppError model_error(std::string text) { return AppError::ollama_model(std::move(text)); }

double percentage(std::uint64_t done, std::uint64_t total) {
  return total ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 0.0;
}

// The last path segment of an address, without query or fragment.
std::string asset_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// The archive keeps the asset's own suffix, so its kind stays visible on disk.
std::string archive_file_name(std::string_view url) {
  const std::string asset = asset_file_name(url);
  for (std::string_view suffix : {".tar.zst", ".tar.gz", ".tgz", ".tzst", ".zip"})
    if (asset.ends_with(suffix)) return "ollama" + std::string(suffix);
  return "ollama.archive";
}

bool is_hex_digest(std::string_view s) {
  const auto digest = http::parse_digest(s);
  return digest && digest->algorithm == http::DigestAlgorithm::Sha256;
}

std::expected<std::string, std::string> fetch_listed_sha256(const std::string& asset_url, const std::atomic<bool>& cancel) {
  const auto list_url = checksum_list_url(asset_url);
  if (!list_url) return std::unexpected(fmt::format("no trusted checksum list for {}", asset_url));
  http::Request req;
  req.url = *list_url;
  req.follow_redirects = true;  // release assets are served through redirects
  req.total_timeout = kChecksumListLimit;
  req.max_body_bytes = kMaxChecksumListBytes;
  req.cancelled = [&] { return cancel.load(); };
  auto res = http::send(req);
  if (!res) {
    if (res.error().kind == http::ErrorKind::Cancelled) return std::unexpected(std::string(kCancelled));
    return std::unexpected(fmt::format("{}: {}", *list_url, res.error().message));
  }
  if (!res->ok()) return std::unexpected(fmt::format("{}: HTTP {}", *list_url, http::status_text(res->status)));
  const std::string name = asset_file_name(asset_url);
  auto hex = find_listed_sha256(res->body, name);
  if (!hex) return std::unexpected(fmt::format("{} lists no digest for {}", *list_url, name));
  return *hex;
}

AppError download_failure(const http::DownloadError& e) {
  using F = http::DownloadFailure;
  switch (e.failure) {
    case F::Request: return server_error("ダウンロード開始失敗: " + e.message);
    case F::Stalled: return server_error((e.status ? "ダウンロードエラー: " : "ダウンロード開始失敗: ") + e.message);
    case F::Status: return server_error("ダウンロードエラー: HTTP " + e.message);
    case F::CreateFile: return server_error("ファイル作成失敗: " + e.message);
    case F::Cancelled: return server_error(std::string(kCancelled));
    case F::Receive:
    case F::Length: return server_error("ダウンロードエラー: " + e.message);
    case F::Write: return server_error("書き込みエラー: " + e.message);
    case F::Flush: return server_error("フラッシュ失敗: " + e.message);
    case F::TooLarge: return server_error("ダウンロードエラー: " + e.message);
    case F::Digest: return server_error("SHA-256ダイジェストが一致しません: " + e.message);
    case F::Rename: return server_error("ファイル作成失敗: " + e.message);
  }
  return server_error(e.message);
}

AppError unpack_failure(const archive::Error& e) {
  switch (e.stage) {
    case archive::Stage::Open: return server_error("ZIP読み込み失敗: " + e.detail);
    case archive::Stage::Check: return server_error(e.detail);
    case archive::Stage::WorkDir:
    case archive::Stage::Unpack:
    case archive::Stage::ReadWorkDir:
    case archive::Stage::Move: break;
  }
  switch (e.refusal) {
    case archive::Refusal::PathOutside: return server_error("ZIP展開失敗: Invalid file path");
    case archive::Refusal::LinkOutside: return server_error("ZIP展開失敗: Invalid symlink target path");
    case archive::Refusal::None:
    case archive::Refusal::HardLink:
    case archive::Refusal::Special: break;
  }
  return server_error("ZIP展開失敗: " + e.detail);
}

// A sized value of a status line: a non-negative integer, else 0.
std::uint64_t size_field(const Json& line, const char* name) {
  if (!line.is_object()) return 0;
  const auto it = line.find(name);
  if (it == line.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// The streamed status report of a pull, line by line.
class PullReport {
 public:
  PullReport(std::string_view model, const LocalLlmProgressFn& progress) : model_(model), progress_(progress) {}

  void feed(std::string_view chunk) {
    if (finished()) return;
    buffer_.append(chunk);
    std::size_t start = 0;
    while (!finished()) {
      const auto nl = buffer_.find('\n', start);
      if (nl == std::string::npos) break;
      handle(std::string_view(buffer_).substr(start, nl + 1 - start));
      start = nl + 1;
    }
    buffer_.erase(0, start);
  }

  bool finished() const { return succeeded_ || error_.has_value(); }
  bool succeeded() const { return succeeded_; }
  const std::optional<AppError>& error() const { return error_; }

 private:
  void handle(std::string_view raw) {
    const std::string text = make_valid_utf8(raw);
    const std::string_view line = trim(text);
    if (line.empty()) return;
    const Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded()) return;
    const std::uint64_t total = size_field(j, "total");
    if (total > kSmallLayerBytes && progress_) {
      const std::uint64_t completed = size_field(j, "completed");
      progress_({"model", completed, total, percentage(completed, total)});
    }
    if (!j.is_object()) return;
    if (const auto status = j.find("status"); status != j.end() && status->is_string() && *status == "success") {
      log::info(kOllamaManagerLog, "モデル {} のpull完了、レジストリ登録を待機中...", model_);
      if (progress_) progress_({"complete", 0, 0, 100.0});
      succeeded_ = true;
      return;
    }
    if (const auto err = j.find("error"); err != j.end())
      error_ = model_error("モデルpullエラー: " + echo_value(json_text(*err)));
  }

  std::string model_;
  const LocalLlmProgressFn& progress_;
  std::string buffer_;  // an incomplete line waiting for its line feed
  bool succeeded_ = false;
  std::optional<AppError> error_;
};

}  // namespace

LocalLlmRelease LocalLlmRelease::built_in() {
  return {OREVANI_OLLAMA_RELEASE_URL, OREVANI_OLLAMA_RELEASE_SHA256, OREVANI_OLLAMA_RELEASE_SIZE};
}

LocalLlmRelease LocalLlmRelease::built_in_with(std::string_view url, std::string_view sha256) {
  LocalLlmRelease r = built_in();
  if (!url.empty() && url != r.url) {
    r.url = url;
    r.sha256.clear();  // the built-in digest and size belong to the built-in asset
    r.size = 0;
  }
  if (!sha256.empty()) r.sha256 = sha256;
  return r;
}

std::optional<std::string> checksum_list_url(std::string_view asset_url) {
  asset_url = asset_url.substr(0, asset_url.find_first_of("?#"));
  std::string_view rest;
  if (asset_url.starts_with("https://")) {
    rest = asset_url.substr(8);
  } else if (asset_url.starts_with("http://")) {
    rest = asset_url.substr(7);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    std::string_view host = authority;
    if (host.starts_with('[')) host = host.substr(0, host.find(']') + 1);
    else host = host.substr(0, host.find(':'));
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return std::nullopt;
  } else {
    return std::nullopt;
  }
  const auto slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::string(asset_url.substr(0, asset_url.size() - rest.size() + slash)) + "/sha256sum.txt";
}

std::optional<std::string> find_listed_sha256(std::string_view list, std::string_view file_name) {
  while (!list.empty()) {
    const auto nl = list.find('\n');
    std::string_view line = trim(list.substr(0, nl));
    list = nl == std::string_view::npos ? std::string_view() : list.substr(nl + 1);
    const auto gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) continue;
    const std::string_view hex = line.substr(0, gap);
    std::string_view name = trim(line.substr(gap));
    if (name.starts_with('*')) name.remove_prefix(1);
    if (name.starts_with("./")) name.remove_prefix(2);
    if (name == file_name && is_hex_digest(hex)) return to_lower(hex);
  }
  return std::nullopt;
}

Json to_json(const OllamaProgress& p) {
  Json j = Json::object();
  j["phase"] = p.phase;
  j["downloaded"] = p.downloaded;
  j["total"] = p.total;
  j["percentage"] = p.percentage;
  return j;
}

void emit_ollama_progress(EventSink* events, const OllamaProgress& p) {
  if (events) (void)events->emit(event_names::kOllamaProgress, to_json(p));
}

Json to_json(const OllamaStatus& s) {
  Json j = Json::object();
  j["binaryInstalled"] = s.binary_installed;
  j["serverRunning"] = s.server_running;
  j["modelAvailable"] = s.model_available;
  j["currentModel"] = s.current_model;
  j["formattingModelAvailable"] = s.formatting_model_available;
  return j;
}

void remove_old_install(const fs::path& base_dir) {
  const fs::path old = old_install_path(base_dir);
  std::error_code ec;
  const auto st = fs::status(old, ec);
  if (ec || !fs::exists(st)) return;
  const bool bundle = fs::is_directory(st);
  if (bundle) fs::remove_all(old, ec);
  else fs::remove(old, ec);
  if (ec) log::warn(kOllamaManagerLog, "旧 Ollama の削除に失敗（続行）: {} ({})", old.string(), ec.message());
  else log::info(kOllamaManagerLog, "旧 Ollama ({}) を削除しました: {}", bundle ? "バンドル" : "バイナリ", old.string());
}

AppResult<void> download_binary(OllamaManager& manager, const LocalLlmInstallOptions& options,
                                const LocalLlmProgressFn& progress) {
  if (!manager.begin_install()) return std::unexpected(server_error("Ollamaバイナリのダウンロードは既に実行中です"));
  struct EndInstall {
    OllamaManager& m;
    ~EndInstall() { m.end_install(); }
  } end_install{manager};
  auto emit = [&](OllamaProgress p) {
    if (progress) progress(p);
  };
  std::atomic<bool>& cancel = *manager.cancel_flag();
  cancel.store(false);

  const fs::path base = manager.base_dir();
  const fs::path version_dir = base / std::string(kLocalLlmVersion);
  std::error_code ec;
  fs::create_directories(version_dir, ec);
  if (ec) return std::unexpected(server_error("ディレクトリ作成失敗: " + ec.message()));

  // Nothing is unpacked or run without a digest to check it against.
  const std::string& url = options.release.url;
  if (url.empty()) return std::unexpected(server_error("ダウンロード開始失敗: no release address is configured"));
  std::string sha256 = options.release.sha256;
  if (sha256.empty()) {
    auto listed = fetch_listed_sha256(url, cancel);
    if (!listed) {
      if (listed.error() == kCancelled) return std::unexpected(server_error(listed.error()));
      return std::unexpected(server_error("SHA-256ダイジェストを取得できないためインストールを中止しました: " + listed.error()));
    }
    sha256 = *listed;
  }
  // A text that is no SHA-256 digest would check nothing.
  if (!is_hex_digest(sha256)) return std::unexpected(server_error("不正なハッシュ値です: " + sha256));

  http::DownloadRequest req;
  req.url = url;
  req.destination = version_dir / archive_file_name(url);
  req.stall_timeout = options.stall_timeout;
  req.clock = manager.clock();
  req.cancelled = [&] { return cancel.load(); };
  req.digest = http::parse_digest(sha256);
  req.max_bytes = options.release.size ? options.release.size : options.max_archive_bytes;
  req.on_chunk = [&](std::uint64_t written, std::uint64_t total, Clock::TimePoint) {
    emit({"binary", written, total, percentage(written, total)});
  };
  // A failed transfer leaves no partial file behind.
  auto got = http::download_to_file(req);
  if (!got) return std::unexpected(download_failure(got.error()));
  log::debug(kOllamaManagerLog, "Ollama release archive downloaded ({} bytes)", got->bytes);

  emit({"extracting", 0, 0, 0.0});
  const fs::path archive_path = got->file;
  fs::path work_dir = base / (std::string(kLocalLlmVersion) + ".extracting");
  auto unpack = [archive_path, work_dir, version_dir] {
    archive::InstallOptions opts;
    opts.flatten_single_top_dir = false;
    opts.accept = [](const fs::path& tree) -> std::optional<std::string> {
      const fs::path binary = tree / kLocalLlmBinaryInVersionDir;
      std::error_code e;
      if (!fs::is_regular_file(binary, e)) return std::string(kBinaryMissing);
      // Runnable whatever the archive stored; a failure shows when the server is started.
      fs::permissions(binary, fs::perms(0755), fs::perm_options::replace, e);
      return std::nullopt;
    };
    return archive::install(archive_path, work_dir, version_dir, opts);
  };
  // A failed unpack leaves neither the archive (up to 2 GB) nor half a tree: nothing resumes from them.
  auto discard = [&] {
    std::error_code e;
    fs::remove(archive_path, e);
    fs::remove_all(work_dir, e);
  };
  std::expected<archive::Stats, archive::Error> unpacked;
  try {
    unpacked = options.runtime ? options.runtime->run_blocking(std::move(unpack)).get() : unpack();
  } catch (const std::exception& e) {
    discard();
    return std::unexpected(server_error(std::string("タスクエラー: ") + e.what()));
  }
  // On success the archive went with the version directory it was in, which the new tree replaced.
  if (!unpacked) {
    discard();
    return std::unexpected(unpack_failure(unpacked.error()));
  }

  if (!manager.is_binary_installed()) return std::unexpected(server_error(std::string(kBinaryMissing)));
  remove_old_install(base);
  log::info(kOllamaManagerLog, "Ollamaバイナリのダウンロードが完了しました");
  return {};
}

AppResult<void> pull_model(LocalLlmServer& server, std::string_view base_url, std::atomic<bool>& cancel,
                           std::string_view name, const LocalLlmProgressFn& progress, Clock& clock) {
  cancel.store(false);
  if (auto started = server.ensure_running(); !started) return std::unexpected(started.error());

  Json body = Json::object();
  body["name"] = std::string(name);
  body["stream"] = true;
  http::Request req = http::json_request("POST", std::string(base_url) + "/api/pull", body);
  req.total_timeout = kPullLimit;
  // The server can stay silent for a long while (verifying a large layer); the total limit bounds it.
  req.low_speed_time = std::chrono::seconds(0);
  PullReport report(name, progress);
  bool cancelled = false;
  req.cancelled = [&] {
    if (report.finished()) return true;  // what follows "success" or an error is not read
    if (cancel.load()) cancelled = true;
    return cancelled;
  };
  req.on_data = [&](std::string_view chunk) { report.feed(chunk); };
  auto res = http::send(req);

  if (report.error()) return std::unexpected(*report.error());
  if (report.succeeded()) {
    for (int attempt = 1; attempt <= kRegistryChecks; ++attempt) {
      if (auto listed = local_llm::is_model_available(base_url, name); listed && *listed) {
        log::info(kOllamaManagerLog, "モデル {} が利用可能になりました ({}回目)", name, attempt);
        return {};
      }
      clock.sleep_for(kRegistryPause);
    }
    log::warn(kOllamaManagerLog, "モデル {} はpull完了したがレジストリ確認がタイムアウト", name);
    return {};
  }
  if (cancelled) return std::unexpected(model_error(std::string(kCancelled)));
  if (!res) {
    const long status = res.error().status;
    if (status == 0) return std::unexpected(model_error("モデルpullリクエスト失敗: " + res.error().message));
    if (status < 200 || status > 299) return std::unexpected(model_error("モデルpullエラー: "));
    return std::unexpected(model_error("ストリーム読み取りエラー: " + res.error().message));
  }
  if (!res->ok())
    return std::unexpected(model_error("モデルpullエラー: " + echo_value(make_valid_utf8(res->body))));

  if (auto listed = local_llm::is_model_available(base_url, name); listed && *listed) {
    log::info(kOllamaManagerLog, "モデル {} のpullが完了しました", name);
    return {};
  }
  return std::unexpected(model_error("モデルのpullに失敗しました"));
}

OllamaStatus ollama_status(const OllamaManager& manager, db::Database& database) {
  std::string translation_model;
  std::string formatting_model;
  {
    auto guard = database.lock();
    translation_model = settings::read_setting(guard.conn(), &Settings::offline_translation_model);
    formatting_model = settings::read_setting(guard.conn(), &Settings::offline_output_rules_model);
  }
  OllamaStatus s;
  s.current_model = translation_model;
  s.binary_installed = manager.is_binary_installed();
  s.server_running = s.binary_installed && manager.is_server_running();
  if (s.server_running) {
    auto has = [&manager](const std::string& model) {
      auto listed = local_llm::is_model_available(manager.base_url(), model);
      return listed && *listed;
    };
    s.model_available = has(translation_model);
    s.formatting_model_available = has(formatting_model);
  }
  return s;
}

}  // namespace orevani
