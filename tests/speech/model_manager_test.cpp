/*
 * Runs the model download, unpack and delete code against a mock HTTP server, a temporary
 * directory and a virtual clock, then checks the returned error, the files left on disk, the
 * events sent and the log lines. A test sets up its server handlers and calls start() on the
 * fixture, which points the manager at the mock server; catalogue digests are overridden where a
 * made-up body has to pass the check. Handlers run on server threads and can pace or hold a body
 * by watching the partial file grow, so progress, cancelling and stalls do not depend on real
 * network timing. The delete tests add an engine whose transcription is held on a latch, so that a
 * delete meets a model in use. Throughout, a failed step must leave neither a partial file nor a
 * work directory that would pass for a model, and must not harm a model already installed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/mount.h>

#include "app/environment.h"
#include "core/clock.h"
#include "core/events.h"
#include "testing/held_engine.h"
#include "testing/log_capture.h"
#include "testing/recording_event_sink.h"
#include "core/logging.h"
#include "speech/speech.h"
#include "testing/archive_builder.h"
#include "testing/disk_full.h"
#include "testing/mock_http_server.h"
#include "testing/temp_dir.h"
#include "testing/virtual_clock.h"
#include "testing/wait.h"

namespace orevani {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = test::ArchiveEntry::Kind;

// Download and delete errors both begin with this text, and the reason follows. Tests compare the
// prefix plus the reason, so changing the wording in the manager breaks them here.
constexpr const char* kFailed = "モデルのダウンロードに失敗しました: ";

// EVP_Digest sets len to the size of the chosen hash, so one buffer of the maximum size serves
// both algorithms. Each byte becomes two lower-case digits: 20 bytes of SHA-1 give 40 characters,
// 32 bytes of SHA-256 give 64.
std::string hex_digest(const std::string& data, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}
// Digest overrides come in both kinds: the tests pin whisper-tiny with SHA-1, and sensevoice-small
// and kotoba-whisper-v2 with SHA-256.
std::string sha1_hex(const std::string& data) { return hex_digest(data, EVP_sha1()); }
std::string sha256_hex(const std::string& data) { return hex_digest(data, EVP_sha256()); }

// The path part of a catalogue row's address, which the mock server answers.
std::string path_of(std::string_view id) {
  // The lookup result is dereferenced unchecked, so the id must be in the catalogue.
  const std::string url(find_model_definition(id)->url);
  return url.substr(url.find('/', url.find("://") + 3));
}

// A body that starts like a ggml model file.
std::string whisper_body(std::size_t n) {
  std::string body(n, 'w');
  // The four magic bytes overwrite the start, so the body keeps its length n as long as n is at
  // least 4. Without them a body with a matching digest is still turned down as not being a
  // Whisper model.
  body.replace(0, 4, "lmgg");
  return body;
}

// Bytes that no compressor squeezes to nothing and no sparse writer skips.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // Stepping by 7 visits all 26 letters before repeating, since 7 and 26 share no factor: a, h, o,
  // v, c and so on. The i / 4096 term shifts each 4 KiB block by one letter, so neighbouring
  // blocks differ: byte 4096 is 'v' where the plain step would give 'u'.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// The SenseVoice bundle as published: one top directory of its own name holding the model,
// its tokens and some extras.
std::vector<test::ArchiveEntry> sense_voice_bundle(std::string model, std::string tokens) {
  // The installed directory is called sense-voice-int8, not this, so an unpack has to drop this
  // level for the files to end up where the tests read them.
  const std::string top = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17/";
  return {{top, Kind::Dir},
          {top + "README.md", Kind::File, "readme"},
          {top + "model.int8.onnx", Kind::File, std::move(model)},
          {top + "test_wavs/", Kind::Dir},
          {top + "test_wavs/en.wav", Kind::File, "RIFF"},
          {top + "tokens.txt", Kind::File, std::move(tokens)}};
}

// A tmpfs of `bytes` at `dir` while the object lives; not mounted where that is not permitted.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& dir, std::uint64_t bytes) : dir_(dir) {
    fs::create_directories(dir);
    const std::string options = fmt::format("size={}", bytes);
    // Mounting needs a privilege that ordinary users and many containers lack, so a refusal is
    // recorded rather than treated as a failure, and the test decides whether to skip.
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    // errno is read straight after mount(), before another library call can overwrite it.
    if (!mounted_) why_ = std::generic_category().message(errno);
  }
  ~SmallFileSystem() {
    // A detached unmount succeeds even while a file inside is still open. Tests declare this
    // object after the Fixture, so the mount is gone before the temporary directory below it is
    // removed.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same directory a second time, so copying is ruled out.
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string why_;
};

// Holds a server handler until the test lets it go. The flag is atomic because the test's thread
// sets it while a server thread polls it, and the 10 s limit keeps a forgotten gate from blocking
// the server for good.
struct Gate {
  std::atomic<bool> open{false};
  void wait() const { test::eventually([&] { return open.load(); }, 10s); }
};

// Common ground of the download and delete tests. The manager is null until start() is called, so
// handlers and settings can be prepared first. Events and clock are shared with the manager, which
// lets a test read the one and move the other while a download runs.
struct Fixture {
  test::MockHttpServer server;
  test::TempDir dir;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::unique_ptr<ModelManager> manager;
  Gate gate;  // opened at the end so that no handler outlives the test

  // The body of a destructor runs before any member is destroyed, so a handler waiting in
  // gate.wait() is let go while the server and the manager still exist.
  ~Fixture() { gate.open = true; }

  // The server is started before its address is read, and a base_url given by the test wins over
  // it. Tests write into models() right after this call without creating it, so they count on the
  // manager having made that directory.
  void start(ModelDownloadSettings s = {}) {
    server.start();
    if (s.base_url.empty()) s.base_url = server.base_url();
    manager = std::make_unique<ModelManager>(events, clock, nullptr, dir.path(), std::move(s));
  }
  fs::path models() const { return dir / "models"; }
  // Event names in the order they were sent, for tests where the order itself is the rule being
  // checked.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events->events()) out.push_back(name);
    return out;
  }
  // Serves `body` in `chunk`-sized pieces; before each piece it waits until the client has
  // written the earlier ones, then moves the virtual clock by `step`.
  void serve_paced(const std::string& path, const std::string& file, std::string body, bool with_length,
                   std::size_t chunk = 100'000, Clock::Duration step = 60ms) {
    server.get(path, [this, file, body, with_length, chunk, step](const httplib::Request&, httplib::Response& res) {
      auto provider = [this, file, body, chunk, step](size_t offset, httplib::DataSink& sink) {
        // Only the chunked form gets here: with no length announced, the provider itself has to
        // say that the body is over. With a Content-Length the server stops asking once that many
        // bytes are sent.
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        test::eventually([&] {
          std::error_code ec;
          // While the file does not exist, this overload returns the largest possible value
          // instead of throwing, and that never equals an offset. The first piece therefore waits
          // for an empty partial file, and the piece at offset 100,000 waits for exactly 100,000
          // bytes on disk.
          return fs::file_size(models() / (file + ".partial"), ec) == offset;
        });
        // The clock moves before the piece is sent, so the client sees the new time when the bytes
        // arrive: with the default step the first piece comes at 60 ms, the second at 120 ms.
        clock->advance(step);
        const std::size_t n = std::min(chunk, body.size() - offset);
        sink.write(body.data() + offset, n);
        return true;
      };
      if (with_length)
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [provider](size_t offset, size_t, httplib::DataSink& sink) { return provider(offset, sink); });
      else
        res.set_chunked_content_provider("application/octet-stream", provider);
    });
  }
  // Sends the first 1000 bytes of a 1 MB body, then holds until the gate opens.
  void serve_hanging(const std::string& path) {
    // The announced length is never reached, so the client stays in the middle of the body. The
    // tests use this to cancel, delete or time out a download at a known point, when exactly 1000
    // bytes are in the partial file.
    server.get(path, [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1'000'000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) {
                                   gate.wait();
                                   // Returning false makes the server give up the response, so
                                   // once the gate opens the handler ends without sending the
                                   // rest.
                                   return false;
                                 }
                                 sink.write(std::string(1000, 'h').data(), 1000);
                                 return true;
                               });
    });
  }
};

// Runs once with a Content-Length and once chunked, since the client knows the total only in the
// first case. The 600,000 bytes go out as six pieces of 100,000, with 60 ms of virtual time before
// each.
TEST(ModelDownload, FileRowStreamsWithThrottledProgressThenCompletes) {
  for (const bool with_length : {true, false}) {
    Fixture f;
    const std::string body = whisper_body(600'000);
    f.serve_paced(path_of("whisper-tiny"), "ggml-tiny.bin", body, with_length);
    f.start({.digest_overrides = {{"whisper-tiny", sha1_hex(body)}}});
    log::Capture logs;

    auto r = f.manager->download_model("whisper-tiny");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(test::read_file(f.models() / "ggml-tiny.bin"), body);
    EXPECT_FALSE(fs::exists(f.models() / "ggml-tiny.bin.partial"));
    const auto req = f.server.requests().at(0);
    EXPECT_EQ(req.header("User-Agent"), "Orevani/1.0.0");

    // Pieces arrive 60 ms apart: one event while the 2nd, 4th and 6th arrive, then the final one.
    const auto progress = f.events->payloads("model-download-progress");
    ASSERT_EQ(progress.size(), 4u) << Json(progress).dump();
    for (std::uint64_t i = 0; i < 3; ++i) {
      const auto downloaded = progress[i]["downloaded"].get<std::uint64_t>();
      // One piece may reach the client in several reads, and the event falls on one of them, so
      // only a range is certain. For i = 0 the count is above 100,000 and at most 200,000, which
      // is somewhere in the second piece; for i = 2 it lies in the sixth.
      EXPECT_GT(downloaded, 200'000 * i + 100'000) << i;
      EXPECT_LE(downloaded, 200'000 * (i + 1)) << i;
      // With no announced length the total is reported as 0 and the percentage stays 0, so a
      // listener must not divide by the total.
      EXPECT_EQ(progress[i]["total"], with_length ? body.size() : 0u);
      // The percentage is downloaded * 100 / 600,000, which is downloaded / 6000: 150,000 bytes
      // make 25.
      EXPECT_NEAR(progress[i]["percentage"].get<double>(), with_length ? downloaded / 6000.0 : 0.0, 1e-9);
      // The key order is part of the payload. Sorted keys would put "downloaded" first, so this
      // holds only while the JSON type keeps insertion order.
      EXPECT_EQ(progress[i].begin().key(), "modelId");
    }
    // The last event carries the real size as its total even for a chunked body, because the
    // length is known once the body has ended.
    EXPECT_EQ(progress[3], (Json{{"modelId", "whisper-tiny"}, {"downloaded", 600'000}, {"total", 600'000},
                                 {"percentage", 100.0}}));
    EXPECT_EQ(f.names(), (std::vector<std::string>{"model-download-progress", "model-download-progress",
                                                   "model-download-progress", "model-download-progress",
                                                   "model-download-complete"}));
    EXPECT_EQ(f.events->payloads("model-download-complete").at(0), "whisper-tiny");
    EXPECT_TRUE(logs.contains(fmt::format("モデル whisper-tiny のダウンロードを開始: {}{}", f.server.base_url(),
                                          path_of("whisper-tiny"))));
    EXPECT_TRUE(logs.contains("モデル whisper-tiny のダウンロード完了 (600000 バイト)"));
    const Json listed = f.manager->list_models();
    // Row 0 of the list is whisper-tiny; the list follows the order of the catalogue.
    EXPECT_TRUE(listed[0]["isDownloaded"].get<bool>());
    EXPECT_FALSE(listed[0]["isDownloading"].get<bool>());
  }
}

TEST(ModelDownload, ArchiveRowUnpacksIntoItsDirectory) {
  // The published bundle is a tar.bz2; a gzip one unpacks the same.
  for (const auto kind : {test::ArchiveKind::TarBz2, test::ArchiveKind::TarGz}) {
    Fixture f;
    const std::string archive = test::archive_bytes(sense_voice_bundle("onnx", "tokens"), kind);
    // For an archive row the partial file is named after the directory it installs into, not after
    // the archive in the address.
    f.serve_paced(path_of("sensevoice-small"), "sense-voice-int8", archive, true, 1000);
    // A leftover work directory of a failed attempt.
    fs::create_directories(f.models() / "sensevoice-small.extracting" / "junk");
    // The digest is taken over the packed bytes, so it is checked against the archive as
    // downloaded and not against the files inside it.
    f.start({.digest_overrides = {{"sensevoice-small", sha256_hex(archive)}}});

    auto r = f.manager->download_model("sensevoice-small");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(test::read_file(f.models() / "sense-voice-int8" / "tokens.txt"), "tokens");
    EXPECT_EQ(test::read_file(f.models() / "sense-voice-int8" / "model.int8.onnx"), "onnx");
    EXPECT_FALSE(fs::exists(f.models() / "sense-voice-int8.partial"));
    EXPECT_FALSE(fs::exists(f.models() / "sensevoice-small.extracting"));
    // Row 7, the last of the eight, is sensevoice-small; the other tests here use the same index.
    EXPECT_TRUE(f.manager->list_models()[7]["isDownloaded"].get<bool>());

    // How many progress events come first depends on the size of the archive, so they are dropped.
    // What remains has a fixed order: the 100 % event is sent after the unpack, not when the last
    // byte arrives, so a listener never sees a finished download whose unpack may still fail.
    auto names = f.names();
    while (!names.empty() && names.front() == "model-download-progress") names.erase(names.begin());
    EXPECT_EQ(names, (std::vector<std::string>{"model-extraction-started", "model-extraction-completed",
                                               "model-download-progress", "model-download-complete"}));
    const auto progress = f.events->payloads("model-download-progress");
    EXPECT_EQ(progress.back()["downloaded"], archive.size());
    EXPECT_EQ(progress.back()["percentage"], 100.0);
    EXPECT_EQ(f.events->payloads("model-extraction-started").at(0), "sensevoice-small");
  }
}

// An unpack that runs out of room fails, reports no model and leaves no work directory behind.
void expect_a_full_disk_fails_the_download(Fixture& f) {
  auto r = f.manager->download_model("sensevoice-small");
  // The streamed text is evaluated only if the assertion fails, which is when the file exists. On
  // the passing path file_size() would throw, as there is no such file.
  ASSERT_FALSE(r) << "reported installed: model.int8.onnx holds "
                  << fs::file_size(f.models() / "sense-voice-int8" / "model.int8.onnx") << " bytes";
  EXPECT_TRUE(r.error().message().starts_with(std::string(kFailed) + "アーカイブの展開に失敗: ")) << r.error().message();
  // The system's own text for a full disk has to appear in the message, so the user learns the
  // cause and not just that the unpack failed.
  EXPECT_NE(r.error().message().find(std::generic_category().message(ENOSPC)), std::string::npos)
      << r.error().message();
  EXPECT_EQ(f.events->payloads("model-extraction-failed").size(), 1u);
  EXPECT_TRUE(f.events->payloads("model-download-complete").empty());
  EXPECT_FALSE(f.manager->list_models()[7]["isDownloaded"].get<bool>());
  EXPECT_FALSE(fs::exists(f.models() / "sense-voice-int8"));
  EXPECT_FALSE(fs::exists(f.models() / "sensevoice-small.extracting"));
  // Nothing reuses the archive: it does not keep the room the unpack ran out of.
  EXPECT_FALSE(fs::exists(f.models() / "sense-voice-int8.partial"));
}

// The same unpack over an installed model leaves that model as it was.
void expect_a_full_disk_keeps_the_installed_model(const fs::path& models, const std::string& archive) {
  // The temporary stream closes at the end of the statement, so the whole archive is on disk
  // before the unpack opens it.
  std::ofstream(models / "sense-voice-int8.partial", std::ios::binary) << archive;
  fs::create_directories(models / "sense-voice-int8");
  std::ofstream(models / "sense-voice-int8" / "model.int8.onnx") << "old model";
  std::ofstream(models / "sense-voice-int8" / "tokens.txt") << "old tokens";
  // Called directly instead of through the manager, which answers at once for an installed model
  // and would never reach the unpack.
  auto r = extract_model_archive(models / "sense-voice-int8.partial", models, "sensevoice-small");
  ASSERT_FALSE(r) << "reported installed: model.int8.onnx holds "
                  << fs::file_size(models / "sense-voice-int8" / "model.int8.onnx") << " bytes";
  EXPECT_NE(r.error().message().find(std::generic_category().message(ENOSPC)), std::string::npos)
      << r.error().message();
  // The old files must survive byte for byte, so the new ones may take the directory's name only
  // after the unpack has fully succeeded.
  EXPECT_EQ(test::read_file(models / "sense-voice-int8" / "model.int8.onnx"), "old model");
  EXPECT_EQ(test::read_file(models / "sense-voice-int8" / "tokens.txt"), "old tokens");
  // Neither a set-aside copy of the old model nor the work directory may remain, as each would
  // hold on to room on a disk that is already full.
  EXPECT_FALSE(fs::exists(models / "sense-voice-int8.previous"));
  EXPECT_FALSE(fs::exists(models / "sensevoice-small.extracting"));
  EXPECT_TRUE(is_model_downloaded(models, "sensevoice-small"));
}

// Unpacked, the archive needs three times the room there is; packed, it fits easily.
std::string bundle_larger_than_the_room() {
  return test::archive_bytes(sense_voice_bundle(pattern(3 << 20), "tokens"), test::ArchiveKind::TarBz2);
}
// 1 MiB, against a model of 3 MiB in the bundle above. The unpack has to run dry partway through
// the model file, whatever else the archive holds.
constexpr std::uint64_t kRoom = 1 << 20;

// Simulates the full disk for the work directory alone, so it needs no privilege and the download
// itself is not affected. The variant with a mounted file system checks the same two outcomes
// against the kernel's own limit.
TEST(ModelDownload, AnUnpackThatRunsOutOfRoomFails) {
  Fixture f;
  const std::string archive = bundle_larger_than_the_room();
  f.server.get(path_of("sensevoice-small"), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/x-bzip2");
  });
  f.start({.digest_overrides = {{"sensevoice-small", sha256_hex(archive)}}});
  {
    test::DiskFull full(f.models() / "sensevoice-small.extracting", kRoom);
    expect_a_full_disk_fails_the_download(f);
    // Shows that a write really was refused. Without this the test could pass on an unpack that
    // failed for some other reason.
    EXPECT_GT(full.refused(), 0u);
  }
  // A second limiter with a count of its own; the first has gone out of scope, so its refusals
  // cannot satisfy the check below.
  test::DiskFull full(f.models() / "sensevoice-small.extracting", kRoom);
  expect_a_full_disk_keeps_the_installed_model(f.models(), archive);
  EXPECT_GT(full.refused(), 0u);
}

TEST(ModelDownload, AnUnpackOntoAFullFileSystemFails) {
  Fixture f;
  // Mounted before start(), so that the manager works inside the small file system from the
  // beginning.
  SmallFileSystem small(f.models(), kRoom);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why_not();
  const std::string archive = bundle_larger_than_the_room();
  // The packed bundle must stay under 104,857 bytes, a tenth of the room. Otherwise the download
  // itself could fill the disk, and the test would no longer be about the unpack.
  ASSERT_LT(archive.size(), kRoom / 10);
  f.server.get(path_of("sensevoice-small"), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/x-bzip2");
  });
  f.start({.digest_overrides = {{"sensevoice-small", sha256_hex(archive)}}});
  expect_a_full_disk_fails_the_download(f);
  expect_a_full_disk_keeps_the_installed_model(f.models(), archive);
}

// A model larger than the room left fails on the full disk and gives that room back, so the next
// download still fits.
TEST(ModelDownload, AFullDiskGivesItsRoomBackToTheNextDownload) {
  Fixture f;
  SmallFileSystem small(f.models(), kRoom);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why_not();
  // 1,572,864 bytes cannot fit into 1,048,576, while the smaller body of 699,050 fits only if the
  // first attempt has given back what it wrote. The two sizes together make a leftover partial
  // file show up as a second failure.
  const std::string larger = whisper_body(kRoom + kRoom / 2);
  const std::string smaller = whisper_body(kRoom * 2 / 3);
  f.server.get(path_of("whisper-tiny"), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(larger, "application/octet-stream");
  });
  f.server.get(path_of("whisper-base"), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(smaller, "application/octet-stream");
  });
  f.start({.digest_overrides = {{"whisper-tiny", sha1_hex(larger)}, {"whisper-base", sha1_hex(smaller)}}});

  auto r = f.manager->download_model("whisper-tiny");
  ASSERT_FALSE(r);
  // Here the whole message is fixed, unlike for the unpack: the error comes from writing the body,
  // before any archive code is involved.
  EXPECT_EQ(r.error().message(), std::string(kFailed) + "ファイル書き込み失敗: " + std::generic_category().message(ENOSPC));
  std::error_code ec;
  EXPECT_FALSE(fs::exists(f.models() / "ggml-tiny.bin.partial"))
      << fs::file_size(f.models() / "ggml-tiny.bin.partial", ec) << " bytes left";
  // The directory being empty also rules out leftovers under a name the test does not know.
  EXPECT_TRUE(fs::is_empty(f.models()));

  auto next = f.manager->download_model("whisper-base");
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(test::read_file(f.models() / "ggml-base.bin"), smaller);
}

// A folder without the engine's files (left by an older build, a crash or a user) is no model: it
// is not listed as installed, and a download replaces it.
TEST(ModelDownload, AFolderWithoutTheEnginesFilesIsReplacedByADownload) {
  Fixture f;
  const std::string archive = test::archive_bytes(sense_voice_bundle("onnx", "tokens"), test::ArchiveKind::TarBz2);
  f.server.get(path_of("sensevoice-small"), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/x-bzip2");
  });
  f.start({.digest_overrides = {{"sensevoice-small", sha256_hex(archive)}}});
  fs::create_directories(f.models() / "sense-voice-int8");
  // One of the two required files is present, so a check that looked only for the directory or
  // only for the model would wrongly report this as installed.
  std::ofstream(f.models() / "sense-voice-int8" / "model.int8.onnx") << "cut short";  // no tokens

  EXPECT_FALSE(f.manager->list_models()[7]["isDownloaded"].get<bool>());
  EXPECT_FALSE(is_model_downloaded(f.models(), "sensevoice-small"));
  auto r = f.manager->download_model("sensevoice-small");
  ASSERT_TRUE(r) << r.error().message();
  // Exactly one request shows that the broken folder was not taken for a present model, for which
  // no request is made.
  EXPECT_EQ(f.server.requests().size(), 1u);
  EXPECT_EQ(test::read_file(f.models() / "sense-voice-int8" / "model.int8.onnx"), "onnx");
  EXPECT_EQ(test::read_file(f.models() / "sense-voice-int8" / "tokens.txt"), "tokens");
  EXPECT_TRUE(f.manager->list_models()[7]["isDownloaded"].get<bool>());
  EXPECT_EQ(f.events->payloads("model-download-complete"), std::vector<Json>{"sensevoice-small"});
}

// The archive here has its files at the root, with no top directory, so the unpack has to cope
// with both layouts.
TEST(ModelDownload, UnpackingReplacesAnEarlierInstall) {
  test::TempDir dir;
  fs::create_directories(dir / "sense-voice-int8");
  std::ofstream(dir / "sense-voice-int8" / "old.onnx") << "old";
  // The engine also loads a model stored without the int8 name.
  test::write_archive(dir / "sense-voice-int8.partial",
                      {{"model.onnx", Kind::File, "new"}, {"tokens.txt", Kind::File, "tokens"}});
  log::Capture logs;
  auto r = extract_model_archive(dir / "sense-voice-int8.partial", dir.path(), "sensevoice-small");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(test::read_file(dir / "sense-voice-int8" / "model.onnx"), "new");
  // The directory is replaced as a whole and not merged, so files of the earlier install do not
  // linger beside the new ones.
  EXPECT_FALSE(fs::exists(dir / "sense-voice-int8" / "old.onnx"));
  EXPECT_TRUE(logs.contains("モデル sensevoice-small のアーカイブ展開完了: " + (dir / "sense-voice-int8").string()));
  // rfind with position 0 can match only at the very start, so a result of 0 means that the
  // message begins with the prefix.
  EXPECT_EQ(extract_model_archive(dir / "missing.partial", dir.path(), "sensevoice-small").error().message().rfind(
                std::string(kFailed) + "アーカイブファイルを開けません: ", 0),
            0u);
}

TEST(ModelDownload, ATruncatedArchiveFailsItsUnpack) {
  Fixture f;
  const std::string archive = test::archive_bytes({{"a.onnx", Kind::File, std::string(300'000, 'a')},
                                                   {"b.onnx", Kind::File, std::string(300'000, 'b')}});
  const std::string cut = archive.substr(0, archive.size() / 2);
  f.server.get(path_of("sensevoice-small"), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(cut, "application/gzip");
  });
  // The digest is that of the cut bytes, so the download passes its check and the failure has to
  // come from the unpack.
  f.start({.digest_overrides = {{"sensevoice-small", sha256_hex(cut)}}});
  log::Capture logs;
  auto r = f.manager->download_model("sensevoice-small");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(std::string(kFailed) + "アーカイブの展開に失敗: ")) << r.error().message();
  const auto failed = f.events->payloads("model-extraction-failed");
  ASSERT_EQ(failed.size(), 1u);
  // The event carries the same full text that the caller gets, prefix included, so the two reports
  // cannot disagree.
  EXPECT_EQ(failed[0], (Json{{"modelId", "sensevoice-small"}, {"error", r.error().message()}}));
  EXPECT_EQ(failed[0].begin().key(), "modelId");
  EXPECT_TRUE(f.events->payloads("model-download-complete").empty());
  EXPECT_FALSE(fs::exists(f.models() / "sense-voice-int8.partial"));  // the next try downloads again
  EXPECT_FALSE(fs::exists(f.models() / "sense-voice-int8"));
  EXPECT_FALSE(fs::exists(f.models() / "sensevoice-small.extracting"));  // half an unpack is no use
  EXPECT_TRUE(logs.contains("アーカイブ展開失敗: " + r.error().message()));
}

// The bytes the log line of a stopped download says were written, or none.
std::optional<std::uint64_t> written_before_stop(const log::Capture& logs, std::string_view id) {
  // Reads the byte count back out of the log, because the partial file is already deleted by the
  // time the download returns.
  const std::string head = fmt::format("モデル {} のダウンロードを中止しました: ", id);
  for (const auto& line : logs.lines()) {
    const auto at = line.find(head);
    // The count stands in the last bracket of the line, so searching from the end passes over
    // brackets in the reason itself.
    const auto open = line.rfind('(');
    // A bracket that comes before the message belongs to something else in the line, so such a
    // line is skipped as if it had none.
    if (at == std::string::npos || open == std::string::npos || open < at) continue;
    // stoull stops at the first character that is not a digit, so "(97517568 ..." gives 97517568.
    return std::stoull(line.substr(open + 1));
  }
  return std::nullopt;
}

// A server may send more than the model holds, so the download is bounded by the catalogue size.
// With a length announced the excess is known up front; with a chunked body it shows only while
// bytes arrive.
TEST(ModelDownload, ABodyLargerThanTheModelIsStoppedAndLeavesNothing) {
  struct Case {
    const char* id;
    bool announced;       // a Content-Length past the bound, else an endless chunked body
    std::uint64_t limit;  // what the row may take
  };
  // Whisper rows list megabytes only: 75 (142) MiB and a quarter more. The SenseVoice bundle is
  // listed to the byte.
  const std::vector<Case> cases = {{"whisper-tiny", false, 98'304'000},
                                   {"sensevoice-small", false, 163'002'883},
                                   {"whisper-base", true, 186'122'240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Fixture f;
    // One shared 1 MiB block is sent again and again, so an endless body costs no more memory than
    // this.
    const auto piece = std::make_shared<const std::string>(whisper_body(1 << 20));
    const auto* def = find_model_definition(c.id);
    f.server.get(path_of(c.id), [&c, piece](const httplib::Request&, httplib::Response& res) {
      // "Endless": a client that does not stop ends the body only well past the bound (and then
      // fails on the digest), so that a missing bound fails the test instead of filling the disk.
      const auto provide = [&c, piece, sent = std::make_shared<std::uint64_t>(0)](httplib::DataSink& sink) {
        // The spare 16 MiB keep the end of the body well away from the bound: for whisper-tiny the
        // server goes on past 115,081,216 bytes, while a correct client stops by 98,304,000.
        if (*sent > c.limit + (16 << 20)) {
          sink.done();
          return true;
        }
        *sent += piece->size();
        // Passing on the result of write() ends the body as soon as the client hangs up.
        return sink.write(piece->data(), piece->size());
      };
      // One byte over the limit is the smallest length that must be refused, so an off-by-one in
      // the comparison is caught.
      if (c.announced)
        res.set_content_provider(c.limit + 1, "application/octet-stream",
                                 [provide](size_t, size_t, httplib::DataSink& sink) { return provide(sink); });
      else
        res.set_chunked_content_provider("application/octet-stream",
                                         [provide](size_t, httplib::DataSink& sink) { return provide(sink); });
    });
    // No digest is overridden, because the size check has to stop these downloads before a digest
    // could matter.
    f.start();
    log::Capture logs;

    auto r = f.manager->download_model(c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string(kFailed) + "the download is larger than the model");
    EXPECT_TRUE(fs::is_empty(f.models()));  // no partial file, no model
    // The definition points into the catalogue array, so the difference of the pointers is the
    // row's index, and the list uses the same order.
    EXPECT_FALSE(f.manager->list_models()[def - MODEL_CATALOG.data()]["isDownloaded"].get<bool>());
    EXPECT_TRUE(f.events->payloads("model-extraction-started").empty());
    EXPECT_TRUE(f.events->payloads("model-download-complete").empty());
    if (c.announced) {
      // Refused on the announced length, before the file was created.
      EXPECT_TRUE(logs.contains(fmt::format("モデル {} のダウンロードを中止しました: announced {} bytes, more than {}",
                                            c.id, c.limit + 1, c.limit)))
          << ::testing::PrintToString(logs.lines());
      continue;
    }
    const auto written = written_before_stop(logs, c.id);
    ASSERT_TRUE(written) << ::testing::PrintToString(logs.lines());
    EXPECT_LE(*written, c.limit);
    // The client may stop up to one piece early but no more: for whisper-tiny the count lies from
    // 97,255,425 to 98,304,000. A limit set too low, which would turn away a genuine model, fails
    // here.
    EXPECT_GT(*written, c.limit - piece->size());  // stopped at the bound, not before
    RecordProperty(std::string("written_") + c.id, std::to_string(*written));
  }
}

TEST(ModelDownload, AnArchiveWithoutTheEnginesFilesIsNotInstalled) {
  const std::string top = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17/";
  struct Case {
    const char* what;
    std::vector<test::ArchiveEntry> entries;
    // The names of the absent files as the error lists them, joined by a comma and a space, with
    // the model before the tokens.
    std::string missing;
  };
  // The archives are intact and pass the digest, so only the check of the unpacked content can
  // reject them. The last case shows that a name alone is not enough: the model has to be a file.
  const std::vector<Case> cases = {
      {"neither the model nor the tokens",
       {{top, Kind::Dir}, {top + "README.md", Kind::File, "readme"}, {top + "test_wavs/", Kind::Dir},
        {top + "test_wavs/en.wav", Kind::File, "RIFF"}},
       "model.int8.onnx, tokens.txt"},
      {"no tokens", {{"model.int8.onnx", Kind::File, "onnx"}}, "tokens.txt"},
      {"the model's name taken by a directory",
       {{"model.int8.onnx/", Kind::Dir}, {"tokens.txt", Kind::File, "tokens"}},
       "model.int8.onnx"},
  };
  for (const auto& c : cases) {
    // The same archive is tried with no model present and over an installed one, because a
    // rejected unpack must create nothing in the first case and change nothing in the second.
    for (const bool installed : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", c.what, installed ? ", over an installed model" : ""));
      Fixture f;
      const std::string archive = test::archive_bytes(c.entries, test::ArchiveKind::TarBz2);
      f.server.get(path_of("sensevoice-small"), [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(archive, "application/x-bzip2");
      });
      f.start({.digest_overrides = {{"sensevoice-small", sha256_hex(archive)}}});
      AppResult<void> r;
      if (installed) {
        // A present model is never downloaded again: its unpack is run directly.
        fs::create_directories(f.models() / "sense-voice-int8");
        std::ofstream(f.models() / "sense-voice-int8" / "model.int8.onnx") << "old model";
        std::ofstream(f.models() / "sense-voice-int8" / "tokens.txt") << "old tokens";
        std::ofstream(f.models() / "sense-voice-int8.partial", std::ios::binary) << archive;
        r = extract_model_archive(f.models() / "sense-voice-int8.partial", f.models(), "sensevoice-small");
      } else {
        r = f.manager->download_model("sensevoice-small");
      }
      const std::string want = std::string(kFailed) + "アーカイブにモデルのファイルがありません: " + c.missing;
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), want);
      EXPECT_FALSE(fs::exists(f.models() / "sensevoice-small.extracting"));
      if (installed) {
        EXPECT_EQ(test::read_file(f.models() / "sense-voice-int8" / "model.int8.onnx"), "old model");
        EXPECT_EQ(test::read_file(f.models() / "sense-voice-int8" / "tokens.txt"), "old tokens");
        // The rest concerns the manager, its events and the archive it downloaded; the direct
        // unpack does not go through it.
        continue;
      }
      EXPECT_EQ(f.events->payloads("model-extraction-failed"),
                (std::vector<Json>{Json{{"modelId", "sensevoice-small"}, {"error", want}}}));
      EXPECT_TRUE(f.events->payloads("model-download-complete").empty());
      EXPECT_FALSE(f.manager->list_models()[7]["isDownloaded"].get<bool>());
      EXPECT_FALSE(fs::exists(f.models() / "sense-voice-int8"));
      EXPECT_FALSE(fs::exists(f.models() / "sense-voice-int8.partial"));  // the archive goes too
    }
  }
}

// Flushes that fail: nothing may then take the model's name.
TEST(ModelDownload, AFailedFlushInstallsNothing) {
  // Unflushed data can be lost in a crash after the rename, which would leave a damaged file under
  // the model's name. A flush error must therefore stop the install just as a write error does.
  const std::string body = whisper_body(300'000);
  const std::string archive =
      test::archive_bytes(sense_voice_bundle("onnx", "tokens"), test::ArchiveKind::TarBz2);
  struct Case {
    const char* id;
    // Where flushes fail. For the archive row it is the work directory only, so that the error
    // arises in the unpack and not while the archive itself is stored.
    const char* failing;  // below the models directory
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"whisper-tiny", "", "ファイルフラッシュ失敗: " + std::generic_category().message(EIO)},
      {"sensevoice-small", "sensevoice-small.extracting", "アーカイブの展開に失敗: cannot flush "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Fixture f;
    f.server.get(path_of("whisper-tiny"), [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    f.server.get(path_of("sensevoice-small"), [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive, "application/x-bzip2");
    });
    f.start({.digest_overrides = {{"whisper-tiny", sha1_hex(body)}, {"sensevoice-small", sha256_hex(archive)}}});
    // A case without a path of its own makes flushes fail in the whole models directory.
    test::SyncFails failing(*c.failing ? f.models() / c.failing : f.models());
    auto r = f.manager->download_model(c.id);
    ASSERT_FALSE(r) << "installed although nothing could be flushed";
    EXPECT_TRUE(r.error().message().starts_with(kFailed + c.error_start)) << r.error().message();
    // Proves that a flush was attempted at all; code that never flushed would otherwise go
    // unnoticed.
    EXPECT_GT(failing.refused(), 0u);
    EXPECT_FALSE(is_model_downloaded(f.models(), c.id));
    EXPECT_TRUE(f.events->payloads("model-download-complete").empty());
  }
}

// One manager goes through the failures in turn, which also shows that a failed download does not
// block the next one. Each row breaks at a different stage: lookup, digest format, status, body,
// digest, file type and rename.
TEST(ModelDownload, Failures) {
  Fixture f;
  f.server.get(path_of("whisper-base"), [](const httplib::Request&, httplib::Response& res) {
    res.set_content("not the published file", "application/octet-stream");  // fails the pinned SHA-1
  });
  f.server.get(path_of("whisper-small"), [](const httplib::Request&, httplib::Response& res) {
    // Announces 1,000,000 bytes, sends 5000 and drops the connection, so the body ends short of
    // its length.
    res.set_content_provider(1'000'000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write(std::string(5000, 'x').data(), 5000);
      return true;
    });
  });
  // A sign-in or error page answered with 200 and its own length, let through by a test's digest.
  const std::string page = "<!DOCTYPE html><html><body>Sign in to continue</body></html>";
  f.server.get(path_of("kotoba-whisper-v2"), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html");
  });
  f.server.get(path_of("sensevoice-small"), [](const httplib::Request&, httplib::Response& res) {
    res.set_content("not the published bundle", "application/x-bzip2");  // fails the pinned SHA-256
  });
  // This body and its digest are right, so the download passes each check and can fail only at the
  // rename.
  const std::string turbo = whisper_body(5000);
  f.server.get(path_of("whisper-large-v3-turbo"), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(turbo, "application/octet-stream");
  });
  f.start({.digest_overrides = {{"kotoba-whisper-v2", sha256_hex(page)},
                                {"whisper-large-v3", "abc"},
                                {"whisper-large-v3-turbo", sha1_hex(turbo)}}});
  // A directory holds the name the finished file is renamed to.
  fs::create_directories(f.models() / "ggml-large-v3-turbo.bin" / "kept");
  struct Case {
    const char* id;
    std::string error_start;
  };
  // None of them leaves a partial file behind: nothing resumes from one.
  const std::vector<Case> cases = {
      {"foo", "不明なモデルID: foo"},
      {"whisper-medium", "ダウンロードエラー (HTTP 404 Not Found)"},
      // A body that is not the published file can never become the model.
      {"whisper-base", "ダウンロードしたファイルのハッシュが一致しません: expected 465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
      {"whisper-small", "ダウンロードチャンクエラー: "},
      {"kotoba-whisper-v2", "the file is not a Whisper model"},
      {"sensevoice-small",
       "ダウンロードしたファイルのハッシュが一致しません: expected "
       "7d1efa2138a65b0b488df37f8b89e3d91a60676e416f515b952358d83dfd347e"},
      // A digest that is neither SHA-1 nor SHA-256 checks nothing: refused before any request.
      {"whisper-large-v3", "不正なハッシュ値です: abc"},
      {"whisper-large-v3-turbo", "ファイルリネーム失敗: "},
  };
  for (const auto& c : cases) {
    auto r = f.manager->download_model(c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_TRUE(r.error().message().starts_with(kFailed + c.error_start)) << r.error().message();
    const auto* def = find_model_definition(c.id);
    // The unknown id has no row and so no file name to look for.
    if (!def) continue;
    EXPECT_FALSE(fs::exists(f.models() / (std::string(def->filename) + ".partial"))) << c.id;
    // Comparing through string_view compares the text; two const char pointers would compare
    // addresses. This row is left out because the test itself put a directory under that name.
    if (c.id != std::string_view("whisper-large-v3-turbo")) {
      EXPECT_FALSE(fs::exists(f.models() / std::string(def->filename))) << c.id;
    }
  }
  EXPECT_TRUE(fs::is_directory(f.models() / "ggml-large-v3-turbo.bin" / "kept"));
  // These failures are told by the returned error alone. In particular the bad SenseVoice bundle
  // fails its digest before an unpack is announced.
  EXPECT_TRUE(f.events->events().empty());
  // The malformed digest has to be noticed before the download starts, so that no large file is
  // fetched only to be thrown away.
  for (const auto& seen : f.server.requests()) EXPECT_NE(seen.path, path_of("whisper-large-v3"));
  for (const auto& m : f.manager->list_models()) {
    EXPECT_FALSE(m["isDownloaded"].get<bool>()) << m["id"];
    EXPECT_FALSE(m["isDownloading"].get<bool>()) << m["id"];
  }

  const std::string base = f.server.base_url();
  // With the server gone the request itself fails, which is reported differently from a connection
  // lost in the middle of a body.
  f.server.stop();
  auto refused = f.manager->download_model("whisper-tiny");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(std::string(kFailed) + "ダウンロードリクエスト失敗: "))
      << refused.error().message();
}

TEST(ModelDownload, OneAtATimeListingAndCancelMidBody) {
  Fixture f;
  f.serve_hanging(path_of("whisper-base"));
  std::ofstream(f.dir / "placeholder") << "";
  f.start();
  // These few bytes are no real model, yet the row counts as installed: for a file row, finding
  // the file under its name is enough, and the content is checked only while downloading.
  std::ofstream(f.models() / "ggml-tiny.bin") << "present";

  // download_model() blocks until the download ends, so it runs on a thread of its own while this
  // one makes the other calls.
  auto first = std::async(std::launch::async, [&] { return f.manager->download_model("whisper-base"); });
  // Waiting for exactly 1000 bytes makes sure the transfer is in the middle of its body, so the
  // cancel below does not hit a download that has yet to connect.
  ASSERT_TRUE(test::eventually([&] {
    std::error_code ec;
    return fs::file_size(f.models() / "ggml-base.bin.partial", ec) == 1000;
  }));

  auto second = f.manager->download_model("whisper-small");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), std::string(kFailed) + "別のモデルがダウンロード中です");
  // The running model's own id is refused as well; a second caller does not join the first
  // download.
  EXPECT_EQ(f.manager->download_model("whisper-base").error().message(),
            std::string(kFailed) + "別のモデルがダウンロード中です");
  EXPECT_TRUE(f.manager->download_model("whisper-tiny"));  // present: answered at once, no request
  EXPECT_EQ(f.server.requests().size(), 1u);

  const Json listed = f.manager->list_models();
  ASSERT_EQ(listed.size(), 8u);
  // Only the row being fetched is marked, which is what lets a user interface show progress on the
  // right entry.
  for (const auto& m : listed) EXPECT_EQ(m["isDownloading"].get<bool>(), m["id"] == "whisper-base") << m["id"];

  log::Capture logs;
  f.manager->cancel_download();
  // Waits with a limit before get(), so a cancel that is not noticed shows up as a failed
  // assertion.
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  auto r = first.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), std::string(kFailed) + "ダウンロードがキャンセルされました");
  EXPECT_EQ(f.events->payloads("model-download-cancelled"), std::vector<Json>{"whisper-base"});
  EXPECT_FALSE(fs::exists(f.models() / "ggml-base.bin.partial"));
  EXPECT_TRUE(logs.contains("モデルダウンロードのキャンセルを要求"));
  EXPECT_TRUE(logs.contains("モデル whisper-base のダウンロードがキャンセルされました"));
  // The slot has to be free again after a cancel, or later downloads would be refused as already
  // running.
  EXPECT_FALSE(f.manager->current_download_id());
}

TEST(ModelDownload, AStalledServerTimesOut) {
  Fixture f;
  f.serve_hanging(path_of("whisper-base"));
  // The 30 s are counted on the virtual clock, so the test reaches them by moving that clock and
  // not by waiting.
  f.start({.stall_timeout = 30s});
  auto run = std::async(std::launch::async, [&] { return f.manager->download_model("whisper-base"); });
  ASSERT_TRUE(test::eventually([&] {
    std::error_code ec;
    return fs::file_size(f.models() / "ggml-base.bin.partial", ec) == 1000;
  }));
  // The bytes reach the file a moment before the downloader notes when they came, so keep
  // moving the clock until the stall is seen.
  for (int i = 0; i < 40 && run.wait_for(250ms) != std::future_status::ready; ++i) f.clock->advance(30s);
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  auto r = run.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), std::string(kFailed) + "ダウンロードチャンクエラー: no data received for 30 s");
}

TEST(ModelDownload, AddressesAndTestOverrides) {
  const auto& tiny = *find_model_definition("whisper-tiny");
  EXPECT_EQ(model_download_url(tiny, ""), tiny.url);
  // The base address replaces scheme and host and keeps the path, and its trailing slash must not
  // produce a double one.
  EXPECT_EQ(model_download_url(tiny, "http://127.0.0.1:8123/"),
            "http://127.0.0.1:8123/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin");
  EXPECT_EQ(tiny.digest, "bd577a113a864445d4c299885e0cb97d4ba92b5f");

  struct Case {
    const char* webdriver;
    std::size_t overrides;
  };
  // Overrides of the digests count only when the automation variable is "1", because they switch
  // off the check against the published file. The base address is taken in each case: a different
  // server still has to deliver a body with the pinned digest.
  for (const auto& c : {Case{"1", 2}, Case{"0", 0}, Case{"", 0}}) {
    test::ScopedEnv base("OREVANI_MODEL_BASE_URL", "http://127.0.0.1:9");
    // Two entries have the form id=digest; "broken" has no equals sign and is dropped without
    // spoiling the others, which gives the count of 2.
    test::ScopedEnv pins("OREVANI_MODEL_DIGEST", "whisper-tiny=abc,whisper-base=def,broken");
    test::ScopedEnv automation("OREVANI_WEBDRIVER", c.webdriver);
    const auto s = read_environment().models;
    EXPECT_EQ(s.base_url, "http://127.0.0.1:9");
    EXPECT_EQ(s.digest_overrides.size(), c.overrides) << c.webdriver;
  }
  EXPECT_EQ(gpu_info_json().dump(), R"j({"available":false,"name":"CPU only (Linux)","vramMb":null})j");
}

TEST(ModelDelete, RemovesWhatIsOnDisk) {
  struct Case {
    const char* what;
    const char* id;
    // Runs after start(), when the models directory exists, and builds the state that the delete
    // will find.
    std::function<void(const fs::path&)> prepare;
    std::string error;  // empty: success
    // The names directly under the models directory afterwards, in sorted order. Comparing the
    // whole list also catches a delete that removes a neighbour's file.
    std::vector<std::string> left;
  };
  // A delete clears the model together with its partial file and its work directory, any of which
  // may be there without the others. Finding nothing still counts as success, since the wanted
  // state is already reached.
  const std::vector<Case> cases = {
      {"a file row with a stale partial", "whisper-tiny",
       [](const fs::path& m) {
         std::ofstream(m / "ggml-tiny.bin") << "model";
         std::ofstream(m / "ggml-tiny.bin.partial") << "half";
         std::ofstream(m / "ggml-base.bin") << "other";
       },
       "", {"ggml-base.bin"}},
      {"the directory row and its archive download", "sensevoice-small",
       [](const fs::path& m) {
         fs::create_directories(m / "sense-voice-int8" / "sub");
         std::ofstream(m / "sense-voice-int8" / "sub" / "model.onnx") << "x";
         std::ofstream(m / "sense-voice-int8.partial") << "archive";
       },
       "", {}},
      {"only an interrupted download", "whisper-small",
       [](const fs::path& m) { std::ofstream(m / "ggml-small.bin.partial") << "half"; }, "", {}},
      {"the directory row and a failed unpack's work directory", "sensevoice-small",
       [](const fs::path& m) {
         fs::create_directories(m / "sense-voice-int8");
         fs::create_directories(m / "sensevoice-small.extracting" / "sherpa" / "test_wavs");
         std::ofstream(m / "sensevoice-small.extracting" / "sherpa" / "model.int8.onnx") << "half";
       },
       "", {}},
      {"only a failed unpack's work directory", "sensevoice-small",
       [](const fs::path& m) { fs::create_directories(m / "sensevoice-small.extracting" / "x"); }, "", {}},
      {"nothing on disk", "whisper-medium", [](const fs::path&) {}, "", {}},
      {"a directory in the file's place", "whisper-base",
       [](const fs::path& m) {
         // The non-empty directory cannot be removed as a file. The partial file is expected to
         // survive too, so the delete must stop at the first error and not clear the rest.
         fs::create_directories(m / "ggml-base.bin" / "keep");
         std::ofstream(m / "ggml-base.bin.partial") << "half";
       },
       "モデルファイルの削除に失敗: ", {"ggml-base.bin", "ggml-base.bin.partial"}},
      {"a file in the directory's place", "sensevoice-small",
       [](const fs::path& m) { std::ofstream(m / "sense-voice-int8") << "x"; }, "モデルディレクトリの削除に失敗: ",
       {"sense-voice-int8"}},
      {"an unknown id", "foo", [](const fs::path&) {}, "不明なモデルID: foo", {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.start();
    c.prepare(f.models());
    log::Capture logs;
    // With no engine passed there is no transcription to wait for and no loaded model to drop.
    auto r = f.manager->delete_model(c.id, nullptr);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(f.models())) left.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left) << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(f.events->payloads("model-deleted"), std::vector<Json>{c.id}) << c.what;
      EXPECT_TRUE(logs.contains(fmt::format("モデル {} を削除しました", c.id))) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error().message().starts_with(kFailed + c.error)) << r.error().message();
      // A failed delete sends nothing, so listeners do not drop a model that is still on disk.
      EXPECT_TRUE(f.events->events().empty()) << c.what;
    }
  }
}

TEST(ModelDelete, CancelsARunningDownloadOfTheSameModelFirst) {
  Fixture f;
  f.serve_hanging(path_of("whisper-base"));
  f.start();
  auto download = std::async(std::launch::async, [&] { return f.manager->download_model("whisper-base"); });
  // Both waits are needed: the id shows that the download holds the slot, and the partial file
  // shows that there is something on disk that the delete could leave behind.
  ASSERT_TRUE(test::eventually([&] { return f.manager->current_download_id() == "whisper-base"; }));
  ASSERT_TRUE(test::eventually([&] { return fs::exists(f.models() / "ggml-base.bin.partial"); }));
  auto r = f.manager->delete_model("whisper-base", nullptr);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(download.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(download.get().error().message(), std::string(kFailed) + "ダウンロードがキャンセルされました");
  // The cancellation is announced before the deletion. The delete has to wait for the download to
  // end, or the download thread could still write to a file that was just removed.
  EXPECT_EQ(f.names(), (std::vector<std::string>{"model-download-cancelled", "model-deleted"}));
  EXPECT_TRUE(fs::is_empty(f.models()));
}

// Whisper Tiny on disk and a transcription of it held inside the engine until `release()`; a
// failed step must not leave the transcription (and so the test) waiting for ever, so the
// destructor releases it too.
struct HeldTranscription {
  // The body runs once the members are built, so the thread started here can use the fixture, the
  // latch and the engine.
  HeldTranscription() {
    f.start();
    std::ofstream(f.models() / "ggml-tiny.bin") << "model";
    transcription = std::async(std::launch::async, [this] {
      return run_offline_transcription({{0.1f, 0.2f}, "whisper-tiny", (f.models() / "ggml-tiny.bin").string(), "en",
                                        std::nullopt, engine, EngineType::Whisper});
    });
  }
  // The future of std::async blocks in its destructor until the task ends. The release has to come
  // first, and it does, because this body runs before the members are destroyed.
  ~HeldTranscription() { release(); }
  void release() {
    // exchange() returns the old value, so only the first call counts down. Tests release by hand
    // and the destructor does so again, and counting a latch below zero is undefined behaviour.
    if (!std::exchange(released, true)) latch.count_down();
  }

  // Declared first and so destroyed last: the engine below is built from its events, clock and
  // directory.
  Fixture f;
  std::latch latch{1};
  bool released = false;
  std::atomic<bool> transcribing{false};
  // The loader ignores the path and hands out an engine tied to the latch and the flag, so no real
  // model is read and the few bytes written above are enough.
  std::shared_ptr<OfflineTranscriptionEngine> engine = std::make_shared<OfflineTranscriptionEngine>(
      f.events, f.clock, f.models(), [this](EngineType, const fs::path&) -> TextResult<std::unique_ptr<LoadedEngine>> {
        return std::unique_ptr<LoadedEngine>(new test::HeldEngine(latch, transcribing));
      });
  // Declared last, so it is destroyed first: the thread is finished before the engine, flag and
  // latch it uses go away.
  std::future<AppResult<std::string>> transcription;
};

TEST(ModelDelete, WaitsForATranscriptionUsingTheModelAndUnloadsIt) {
  HeldTranscription held;
  auto& f = held.f;
  auto& engine = held.engine;
  // The flag is set from inside the engine, so from here on the model is loaded and in use, and
  // the delete is sure to meet a running transcription.
  ASSERT_TRUE(test::eventually([&] { return held.transcribing.load(); }));
  EXPECT_TRUE(engine->status().is_loaded);  // the running transcription holds the model
  auto deletion = std::async(std::launch::async, [&] { return f.manager->delete_model("whisper-tiny", engine.get()); });
  // A delete that did not wait would finish well within 200 ms, so a timeout here means it is
  // blocked on the transcription.
  EXPECT_EQ(deletion.wait_for(200ms), std::future_status::timeout);
  EXPECT_TRUE(fs::exists(f.models() / "ggml-tiny.bin"));  // still in use
  held.release();
  // The transcription completes normally: the delete waits for it and does not cut it off.
  ASSERT_EQ(held.transcription.get().value(), "done");
  ASSERT_TRUE(deletion.get());
  EXPECT_FALSE(fs::exists(f.models() / "ggml-tiny.bin"));
  // The engine must let go of the model as well as the file, or it would go on transcribing with a
  // model that the list shows as missing.
  const auto st = engine->status();
  EXPECT_FALSE(st.is_loaded);
  EXPECT_FALSE(st.loaded_model_id);
  EXPECT_FALSE(is_model_downloaded(f.models(), "whisper-tiny"));  // the next dictation reports it missing
}

TEST(ModelDelete, GivesUpAndKeepsTheFileWhenATranscriptionHoldsTheModelPastTheLimit) {
  HeldTranscription held;
  auto& f = held.f;
  auto& engine = held.engine;
  ASSERT_TRUE(test::eventually([&] { return held.transcribing.load(); }));
  auto deletion = std::async(std::launch::async, [&] { return f.manager->delete_model("whisper-tiny", engine.get()); });
  // The delete has to be waiting before the clock jumps. A deadline taken after the jump would lie
  // in the new future and not be reached. The result is only stored here and is checked once the
  // transcription has been released.
  const bool waiting = test::settled(*f.clock, 1);
  // Ten virtual minutes have to be enough to pass the limit, so raising the limit beyond that
  // means changing this line too.
  f.clock->advance(std::chrono::minutes(10));
  const bool ended = deletion.wait_for(5s) == std::future_status::ready;
  held.release();  // the transcription ends either way, so nothing here waits for ever
  EXPECT_TRUE(waiting);
  ASSERT_TRUE(ended) << "the deletion waited past its limit";
  auto r = deletion.get();
  ASSERT_FALSE(r);
  // The prefix appears once, then the delete's own reason, then the cause given by the engine, so
  // the text shows which wait ran out.
  EXPECT_EQ(r.error().message(),
            "モデルのダウンロードに失敗しました: モデルファイルの削除に失敗: オフラインエンジンの待機がタイムアウトしました");
  EXPECT_TRUE(fs::exists(f.models() / "ggml-tiny.bin"));
  // Giving up changes nothing: the file stays and the model remains loaded, so dictation goes on
  // working and the delete can be tried again.
  EXPECT_EQ(engine->status().loaded_model_id, std::optional<std::string>("whisper-tiny"));
}

}  // namespace
}  // namespace orevani
