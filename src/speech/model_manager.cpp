/*
 * Downloads speech models into one models directory, installs them there, lists them and deletes
 * them, reporting each stage as events through the sink. A download claims a single slot under
 * mutex_, streams into a partial file, then either unpacks it as an archive or renames it into
 * place, and the slot is released afterwards. Cancelling only sets a flag that the running
 * transfer polls. Deletion uses the same flag and waits for the slot before it has the engine drop
 * the model and removes the files while no load can start.
 */
#include "speech/speech.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <system_error>

#include "core/event_names.h"
#include "core/logging.h"
#include "core/version.h"
#include "support/http.h"
#include "support/archive_extract.h"
#include "support/disk_sync.h"
#include "speech/internal/sherpa_onnx.h"

namespace orevani {

namespace fs = std::filesystem;

namespace {

// Least time between two progress events, so a fast transfer does not send one for each chunk.
constexpr Clock::Duration kProgressInterval{100};

AppError failure(std::string detail) { return AppError::model_download(std::move(detail)); }

// The row's file name must be one plain name: no directory part, not "." or "..".
bool is_single_normal_name(std::string_view name) {
  // "." and ".." contain no slash, so the search below would let them through.
  if (name.empty() || name == "." || name == "..") return false;
  // A NUL would end the name early in a system call: "a", NUL, "b" would open "a", not the name
  // that was checked.
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string errno_text(int e) { return std::generic_category().message(e); }

// A download may take the row's exact size where the publisher lists it, else its listed
// megabytes and a quarter more: a host sending more (an endless body, say) cannot fill the disk.
std::uint64_t download_limit(const ModelDefinition& def) {
  // A size of zero means the row lists no exact size, and the estimate below applies.
  if (def.size_bytes) return def.size_bytes;
  // The 64-bit factor keeps the product wide, and multiplying before dividing keeps the extra
  // quarter exact: 100 MB gives 104857600 * 5 / 4 = 131072000 bytes.
  return def.size_mb * (std::uint64_t{1} << 20) * 5 / 4;
}

// What whisper.cpp reads first from a ggml model ("ggml", as a little-endian 32-bit number).
constexpr std::uint32_t kGgmlMagic = 0x67676d6c;

// A server may answer an error page with status 200; without a published digest only the
// file's first bytes tell it from a model.
bool starts_with_ggml_magic(const fs::path& file) {
  // A file that cannot be opened or holds fewer than four bytes fails the read and counts as no
  // model. On disk the expected bytes are 6c 6d 67 67, which a little-endian machine reads as the
  // constant.
  std::ifstream in(file, std::ios::binary);
  std::uint32_t magic = 0;
  if (!in.read(reinterpret_cast<char*>(&magic), sizeof magic)) return false;
  return magic == kGgmlMagic;
}

}  // namespace

Json to_json(const ModelDownloadProgress& p) {
  Json j = Json::object();
  j["modelId"] = p.model_id;
  j["downloaded"] = p.downloaded;
  j["total"] = p.total;
  j["percentage"] = p.percentage;
  return j;
}

// Swaps the scheme and host of the row's URL for base_url and keeps the path, so a mirror must use
// the same layout. A base of "B//" and a row path of "/a/b.bin" give "B/a/b.bin".
std::string model_download_url(const ModelDefinition& def, std::string_view base_url) {
  if (base_url.empty()) return std::string(def.url);
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  const std::string_view url = def.url;
  const auto scheme = url.find("://");
  // Adding 3 steps over "://", so the slash found is the one that starts the path. A URL without a
  // scheme or a path yields npos, and the result is then the base followed by "/".
  const auto path = scheme == std::string_view::npos ? std::string_view::npos : url.find('/', scheme + 3);
  return std::string(base_url) + std::string(path == std::string_view::npos ? std::string_view("/") : url.substr(path));
}

Json model_info_json(const ModelDefinition& def, bool downloaded, bool downloading) {
  Json j = Json::object();
  j["id"] = def.id;
  j["name"] = def.name;
  j["filename"] = def.filename;
  j["url"] = def.url;
  j["sizeMb"] = def.size_mb;
  j["engineType"] = engine_type_name(def.engine_type);
  j["isDirectory"] = def.is_directory;
  j["isDownloaded"] = downloaded;
  j["isDownloading"] = downloading;
  return j;
}

// A fixed answer: no hardware is probed, and the memory size is null rather than zero.
Json gpu_info_json() {
  Json j = Json::object();
  j["available"] = false;
  j["name"] = "CPU only (Linux)";
  j["vramMb"] = nullptr;
  return j;
}

// Works from its arguments alone and touches no manager state, so it can run on another thread.
// The archive is left in place whatever the outcome; the caller removes it. An id outside the
// catalogue unpacks into a directory of that name and is checked as a Whisper model.
AppResult<void> extract_model_archive(const fs::path& archive, const fs::path& models_dir,
                                      const std::string& model_id) {
  const ModelDefinition* def = find_model_definition(model_id);
  const fs::path final_dir = def ? model_local_path(models_dir, *def) : models_dir / model_id;
  // delete_model builds this same name to clear leftovers, so the suffix must change in both
  // places.
  const fs::path work_dir = models_dir / (model_id + ".extracting");
  archive::InstallOptions options;
  // A tree the engine cannot load is no model: turned down before it replaces anything.
  const EngineType engine = def ? def->engine_type : EngineType::Whisper;
  // Returning nullopt accepts the tree. Otherwise the missing names, joined as "a, b", become the
  // detail of the Check error below.
  options.accept = [engine](const fs::path& tree) -> std::optional<std::string> {
    const auto missing = missing_model_files(engine, tree);
    if (missing.empty()) return std::nullopt;
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    return names;
  };
  auto done = archive::install(archive, work_dir, final_dir, options);
  if (!done) {
    // Half an unpack is of no use to the next attempt, which starts from the archive again.
    std::error_code ec;
    // The separate error code keeps a failed cleanup from throwing or hiding the install error
    // reported below.
    fs::remove_all(work_dir, ec);
    const auto& e = done.error();
    switch (e.stage) {
      case archive::Stage::Open: return std::unexpected(failure("アーカイブファイルを開けません: " + e.detail));
      case archive::Stage::WorkDir: return std::unexpected(failure("展開ディレクトリの作成に失敗: " + e.detail));
      case archive::Stage::Unpack: return std::unexpected(failure("アーカイブの展開に失敗: " + e.detail));
      case archive::Stage::Check: return std::unexpected(failure("アーカイブにモデルのファイルがありません: " + e.detail));
      case archive::Stage::ReadWorkDir: return std::unexpected(failure("展開ディレクトリの読み取りに失敗: " + e.detail));
      case archive::Stage::Move: return std::unexpected(failure("ディレクトリの移動に失敗: " + e.detail));
    }
  }
  log::info(kModelManagerLog, "モデル {} のアーカイブ展開完了: {}", model_id, final_dir.string());
  return {};
}

ModelManager::ModelManager(std::shared_ptr<EventSink> events, std::shared_ptr<Clock> clock,
                           std::shared_ptr<Runtime> runtime, const fs::path& data_dir, ModelDownloadSettings settings)
    : events_(std::move(events)),
      clock_(clock ? std::move(clock) : real_clock()),
      runtime_(std::move(runtime)),
      models_dir_(models_dir_for(data_dir)),
      settings_(std::move(settings)) {
  std::error_code ec;
  fs::create_directories(models_dir_, ec);
  // Only logged: the manager is still constructed, and models_dir_ may then not exist.
  if (ec) log::error(kModelManagerLog, "modelsディレクトリの作成に失敗: {}", ec.message());
}

std::optional<std::string> ModelManager::current_download_id() const {
  std::lock_guard lock(mutex_);
  return current_download_id_;
}

bool ModelManager::cancel_requested() const {
  std::lock_guard lock(mutex_);
  return cancel_requested_;
}

// A null sink counts as a failed send. Callers get no result, so an undelivered event never stops
// a download or deletion.
void ModelManager::emit(std::string_view event, const Json& payload, bool log_failure) {
  const bool sent = events_ && events_->emit(event, payload);
  if (!sent && log_failure) log::warn(kModelManagerLog, "{}イベントの発行に失敗: {}", event, "no window received it");
}

// Returns at once; the transfer ends when it next polls the flag. Unpacking is not given the flag
// and runs to its end. A request made while nothing is downloading has no effect later, since
// download_model clears the flag when it claims the slot.
void ModelManager::cancel_download() {
  log::info(kModelManagerLog, "モデルダウンロードのキャンセルを要求");
  std::lock_guard lock(mutex_);
  cancel_requested_ = true;
}

void ModelManager::release_slot() {
  {
    // The id changes under the lock that delete_model's wait checks it with, so that wait cannot
    // miss the wake-up sent after the block.
    std::lock_guard lock(mutex_);
    current_download_id_.reset();
  }
  slot_freed_.notify_all();
}

// Blocks until the model is installed or the attempt has failed. A model already present is a
// success that takes no slot and sends no events.
AppResult<void> ModelManager::download_model(const std::string& model_id) {
  const ModelDefinition* def = find_model_definition(model_id);
  if (!def) return std::unexpected(failure("不明なモデルID: " + model_id));
  if (is_downloaded(models_dir_, *def)) {
    log::info(kModelManagerLog, "モデル {} は既にダウンロード済みです", model_id);
    return {};
  }
  {
    std::lock_guard lock(mutex_);
    // A second request is refused rather than queued, even for the same model.
    if (current_download_id_) return std::unexpected(failure("別のモデルがダウンロード中です"));
    current_download_id_ = model_id;
    // Cleared in the same hold of the lock that claims the slot: an old cancel cannot stop this
    // download, and one arriving after the claim is not wiped.
    cancel_requested_ = false;
  }
  AppResult<void> result = std::unexpected(failure("unknown failure"));
  try {
    result = run_model_download(*def);
  } catch (const std::exception& e) {
    // Turning the exception into a result lets release_slot run; otherwise the slot would stay
    // claimed and later downloads would be refused.
    result = std::unexpected(failure(std::string("unexpected failure: ") + e.what()));
  }
  release_slot();
  return result;
}

// Runs with the slot already claimed by download_model, which also releases it, so the early
// returns here need only clean up their own files.
AppResult<void> ModelManager::run_model_download(const ModelDefinition& def) {
  const std::string id(def.id);
  const std::string url = model_download_url(def, settings_.base_url);
  log::info(kModelManagerLog, "モデル {} のダウンロードを開始: {}", id, url);
  // Must come before the join below: a name such as "../x" would lead out of the models directory,
  // and an absolute one would replace it altogether.
  if (!is_single_normal_name(def.filename)) return std::unexpected(failure("不正なファイル名です: " + std::string(def.filename)));
  const fs::path final_path = models_dir_ / std::string(def.filename);

  http::DownloadRequest req;
  req.url = url;
  req.headers.push_back({"User-Agent", std::string(kUserAgent)});
  req.destination = final_path;
  // An archive is unpacked from its partial file; a model file is checked there before its rename.
  req.keep_partial = true;
  req.stall_timeout = settings_.stall_timeout;
  req.clock = clock_;
  req.cancelled = [this] { return cancel_requested(); };
  req.max_bytes = download_limit(def);
  // Nothing is installed unverified.
  std::string_view pin = def.digest;
  // An override for this id replaces the catalogue's digest. One that does not parse ends the
  // attempt before any request is sent.
  if (auto it = settings_.digest_overrides.find(id); it != settings_.digest_overrides.end()) pin = it->second;
  req.digest = http::parse_digest(pin);
  if (!req.digest) return std::unexpected(failure("不正なハッシュ値です: " + std::string(pin)));

  Clock::TimePoint last_emit = clock_->now();
  // Restarts the interval when the response arrives, so time spent connecting does not make the
  // first chunk due for an event. The callbacks hold references to this frame and must not outlive
  // the call.
  req.on_response = [&](std::uint64_t) { last_emit = clock_->now(); };
  req.on_chunk = [&](std::uint64_t written, std::uint64_t total, Clock::TimePoint now) {
    // With chunks at 60, 120, 180 and 230 after the response, only those at 120 and 230 send an
    // event, because 180 is just 60 past the last one sent.
    if (now - last_emit < kProgressInterval) return;
    // A total of zero reports 0 percent instead of dividing by zero; 50 of 200 bytes gives 25.
    const double pct = total ? static_cast<double>(written) / static_cast<double>(total) * 100.0 : 0.0;
    emit(event_names::kModelDownloadProgress, to_json(ModelDownloadProgress{id, written, total, pct}));
    last_emit = now;
  };

  // A failed transfer leaves no partial file behind.
  auto got = http::download_to_file(req);
  if (!got) {
    const auto& e = got.error();
    using F = http::DownloadFailure;
    switch (e.failure) {
      case F::Cancelled:
        log::info(kModelManagerLog, "モデル {} のダウンロードがキャンセルされました", id);
        // A cancel is announced by its own event and also returned as an error, so the caller does
        // not take it for an installed model.
        emit(event_names::kModelDownloadCancelled, Json(id));
        return std::unexpected(failure("ダウンロードがキャンセルされました"));
      case F::Request: return std::unexpected(failure("ダウンロードリクエスト失敗: " + e.message));
      case F::Stalled:
        // A stall after a status has arrived is worded as a chunk error, one before it as a failed
        // request.
        return std::unexpected(failure((e.status ? "ダウンロードチャンクエラー: " : "ダウンロードリクエスト失敗: ") + e.message));
      case F::Status: return std::unexpected(failure("ダウンロードエラー (HTTP " + e.message + ")"));
      case F::CreateFile: return std::unexpected(failure("ファイル作成失敗: " + e.message));
      case F::Receive: return std::unexpected(failure("ダウンロードチャンクエラー: " + e.message));
      case F::Write: return std::unexpected(failure("ファイル書き込み失敗: " + e.message));
      case F::Flush: return std::unexpected(failure("ファイルフラッシュ失敗: " + e.message));
      case F::TooLarge: {
        log::warn(kModelManagerLog, "モデル {} のダウンロードを中止しました: {}", id, e.message);
        return std::unexpected(failure("the download is larger than the model"));
      }
      case F::Length: return std::unexpected(failure("ダウンロードサイズが一致しません: " + e.message));
      case F::Digest: return std::unexpected(failure("ダウンロードしたファイルのハッシュが一致しません: " + e.message));
      case F::Rename: return std::unexpected(failure("ファイルリネーム失敗: " + e.message));
    }
    return std::unexpected(failure(e.message));
  }
  const std::uint64_t bytes = got->bytes;
  log::info(kModelManagerLog, "モデル {} のダウンロード完了 ({} バイト)", id, bytes);

  if (def.is_directory) {
    log::info(kModelManagerLog, "モデル {} のアーカイブを展開しています...", id);
    emit(event_names::kModelExtractionStarted, Json(id));
    const fs::path archive = got->file;
    AppResult<void> unpacked;
    try {
      // Copies everything it needs, so the task does not depend on this frame or on the manager
      // while it runs elsewhere.
      auto task = [archive, dir = models_dir_, id] { return extract_model_archive(archive, dir, id); };
      // get() waits for the unpacking, so the slot stays claimed throughout. Without a runtime the
      // task runs on the calling thread.
      unpacked = runtime_ ? runtime_->run_blocking(std::move(task)).get() : task();
    } catch (const std::exception& e) {
      std::error_code ec;
      fs::remove(archive, ec);
      return std::unexpected(failure(std::string("展開タスクがパニック: ") + e.what()));
    }
    if (!unpacked) {
      // Nothing reuses the archive (the next attempt downloads again); it would only hold the room
      // an unpack may just have run out of.
      std::error_code ec;
      fs::remove(archive, ec);
      const std::string message = unpacked.error().message();
      log::error(kModelManagerLog, "アーカイブ展開失敗: {}", message);
      emit(event_names::kModelExtractionFailed, Json{{"modelId", id}, {"error", message}});
      return std::unexpected(unpacked.error());
    }
    emit(event_names::kModelExtractionCompleted, Json(id));
    std::error_code ec;
    // The model is already installed, so a failed removal is ignored.
    fs::remove(archive, ec);
  } else {
    // Checked while the data still has its partial name, so a rejected file never takes the
    // model's name. Single-file models of other engines skip this check.
    if (def.engine_type == EngineType::Whisper && !starts_with_ggml_magic(got->file)) {
      std::error_code ec;
      fs::remove(got->file, ec);
      return std::unexpected(failure("the file is not a Whisper model"));
    }
    std::error_code ec;
    // On Linux a rename replaces the name in one step, so a reader sees the complete model or none
    // of this download.
    fs::rename(got->file, final_path, ec);
    if (ec) {
      // Copied first because the removal below overwrites ec.
      const std::string why = ec.message();
      fs::remove(got->file, ec);  // nothing resumes from it
      return std::unexpected(failure("ファイルリネーム失敗: " + why));
    }
    // The file was flushed before the rename; this makes the name last. A failure can only lose
    // the rename in a crash, never cut the model, so it is no error.
    (void)disk::sync(models_dir_);
  }

  // Sent outside the interval check, so listeners reach 100 percent even if the last chunks were
  // held back. An undelivered one is not logged.
  emit(event_names::kModelDownloadProgress, to_json(ModelDownloadProgress{id, bytes, bytes, 100.0}), false);
  // The slot is still claimed at this point, so list_models shows this model as downloading until
  // download_model releases it.
  emit(event_names::kModelDownloadComplete, Json(id));
  return {};
}

Json ModelManager::list_models() const {
  // Read once, so the rows agree on which model is downloading, and the lock is not held during
  // the disk checks.
  const auto current = current_download_id();
  Json out = Json::array();
  for (const auto& def : MODEL_CATALOG)
    out.push_back(model_info_json(def, is_downloaded(models_dir_, def), current && *current == def.id));
  return out;
}

// The order matters: end a running download, have the engine let go, remove the model, then clear
// leftovers. A null engine skips the release. A known model with no files on disk still counts as
// deleted.
AppResult<void> ModelManager::delete_model(const std::string& model_id, OfflineTranscriptionEngine* engine) {
  const ModelDefinition* def = find_model_definition(model_id);
  if (!def) return std::unexpected(failure("不明なモデルID: " + model_id));

  // A running download of this model would recreate what we delete: stop it and let it end.
  // Looked at and cancelled under one hold of the lock, so another model's download is never hit.
  {
    std::unique_lock lock(mutex_);
    if (current_download_id_ == model_id) {
      log::info(kModelManagerLog, "モデルダウンロードのキャンセルを要求");
      cancel_requested_ = true;
      // The wait gives up the lock, which the transfer needs to see the flag and release_slot
      // needs to clear the id. It also ends if another model has taken the slot. Running out of
      // time is not an error; the deletion goes on.
      clock_->wait_for(lock, slot_freed_, settings_.cancel_wait,
                       [&] { return current_download_id_ != std::optional<std::string>(model_id); });
    }
  }

  const fs::path path = model_local_path(models_dir_, *def);
  auto remove = [&]() -> AppResult<void> {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    // exists() follows links and says no for a dangling one, so the link's own type is tested too;
    // otherwise such a link would be left behind as if nothing were there.
    if (!fs::exists(path, ec) && st.type() != fs::file_type::symlink) return {};
    if (!def->is_directory) {
      // unlink, not a recursive removal: a directory in the file's place is an error, never emptied.
      if (::unlink(path.c_str()) != 0) return std::unexpected(failure("モデルファイルの削除に失敗: " + errno_text(errno)));
      return {};
    }
    if (st.type() == fs::file_type::symlink) {
      // Removes only the link; the directory it points to keeps its contents.
      if (::unlink(path.c_str()) != 0)
        return std::unexpected(failure("モデルディレクトリの削除に失敗: " + errno_text(errno)));
      return {};
    }
    if (st.type() != fs::file_type::directory)
      return std::unexpected(failure("モデルディレクトリの削除に失敗: " + errno_text(ENOTDIR)));
    // Resets ec on success, so the test below sees this call's outcome and not that of the status
    // checks above.
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(failure("モデルディレクトリの削除に失敗: " + ec.message()));
    return {};
  };
  // release_model runs the callback while it keeps new loads out, so the model cannot be loaded
  // again halfway through its removal. Its own error means the callback never ran; otherwise r
  // holds what the removal returned.
  auto remove_released = [&]() -> AppResult<void> {
    AppResult<void> r;
    if (!engine) return remove();
    // A transcription or load that never lets go of the engine ends the deletion, files kept.
    if (auto released = engine->release_model(model_id, [&] { r = remove(); }); !released)
      return std::unexpected(failure("モデルファイルの削除に失敗: " + released.error().first()));
    return r;
  };
  // The lambdas refer to locals of this function, which stay valid because get() waits for the
  // task to finish.
  AppResult<void> removed = runtime_ ? runtime_->run_blocking(remove_released).get() : remove_released();
  // A failed removal stops here: leftovers stay and no deleted event is sent.
  if (!removed) return removed;

  std::error_code ec;
  // Leftovers of an interrupted download or unpack. Their absence is normal, and errors are
  // ignored because the model itself is already gone.
  fs::remove(http::partial_path(models_dir_ / std::string(def->filename)), ec);
  fs::remove_all(models_dir_ / (std::string(def->id) + ".extracting"), ec);
  log::info(kModelManagerLog, "モデル {} を削除しました", model_id);
  emit(event_names::kModelDeleted, Json(model_id));
  return {};
}

}  // namespace orevani
