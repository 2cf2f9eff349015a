// Model download throughput and memory: a loopback HTTP server serves one large file; the model
// manager downloads it (streamed into the .partial file, SHA-1 checked, renamed) and `curl -o`
// fetches the same file from the same server. Prints each run, the best of each side, their ratio,
// and the process's resident-memory high-water mark before and after our downloads.
// The file stands in for Whisper Large v3, whose row lets a download take up to 3875 MiB.
//   build/bench/model_download_bench [megabytes=1024] [runs=3] [directory=/tmp]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/logging.h"
#include "support/http.h"
#include "speech/speech.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// A kernel figure of /proc/self/status in kB (VmRSS, VmHWM).
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size() + 1);
  return -1;
}

// Samples the resident size on every progress event.
class RssSink final : public orevani::EventSink {
 public:
  bool emit(std::string_view event, const orevani::Json&) override {
    if (event == "model-download-progress") {
      const long rss = status_kb("VmRSS:");
      long seen = max_rss.load();
      while (rss > seen && !max_rss.compare_exchange_weak(seen, rss)) {
      }
      ++events;
    }
    return true;
  }
  std::atomic<long> max_rss{0};
  std::atomic<int> events{0};
};

std::string sha1_of_file(const fs::path& p) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

double run_curl(const std::string& url, const fs::path& out) {
  const auto t0 = Steady::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "-s", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(Steady::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const fs::path dir = base / ("orevani-download-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "served");
  const fs::path source = dir / "served" / "ggml-large-v3.bin";
  {
    // Non-zero content, written once.
    std::ofstream out(source, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::uint64_t i = 0; i < mb; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // The ggml magic, which the model manager checks before it keeps a Whisper model.
    out.seekp(0);
    out.write("lmgg", 4);
  }
  const std::uint64_t size = fs::file_size(source);
  const std::string sha1 = sha1_of_file(source);

  httplib::Server server;
  server.Get("/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin", [&](const httplib::Request&, httplib::Response& res) {
    auto file = std::make_shared<std::ifstream>(source, std::ios::binary);
    auto buf = std::make_shared<std::vector<char>>(1 << 20);
    res.set_content_provider(size, "application/octet-stream",
                             [file, buf](size_t offset, size_t length, httplib::DataSink& sink) {
                               file->seekg(static_cast<std::streamoff>(offset));
                               file->read(buf->data(), static_cast<std::streamsize>(std::min(length, buf->size())));
                               return sink.write(buf->data(), static_cast<size_t>(file->gcount()));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin";

  auto sink = std::make_shared<RssSink>();
  orevani::ModelDownloadSettings settings;
  settings.base_url = "http://127.0.0.1:" + std::to_string(port);
  settings.digest_overrides["whisper-large-v3"] = sha1;
  orevani::ModelManager manager(sink, nullptr, nullptr, dir / "data", settings);
  const fs::path model = manager.models_dir() / "ggml-large-v3.bin";

  std::printf("file: %llu MB, SHA-1 %s, %d runs each\n", static_cast<unsigned long long>(mb), sha1.c_str(), runs);
  const long hwm_before = status_kb("VmHWM:");
  const long rss_before = status_kb("VmRSS:");
  double best_ours = 1e9, best_curl = 1e9, best_plain = 1e9;
  for (int i = 0; i < runs; ++i) {
    fs::remove(model);
    const auto t0 = Steady::now();
    auto r = manager.download_model("whisper-large-v3");
    const double ours = std::chrono::duration<double>(Steady::now() - t0).count();
    if (!r || fs::file_size(model) != size) {
      std::fprintf(stderr, "download failed: %s\n", r ? "wrong size" : r.error().message().c_str());
      return 1;
    }
    fs::remove(model);
    // The transfer alone: no digest, no events.
    orevani::http::DownloadRequest plain;
    plain.url = url;
    plain.destination = dir / "plain.out";
    const auto p0 = Steady::now();
    if (!orevani::http::download_to_file(plain)) return 1;
    const double plain_s = std::chrono::duration<double>(Steady::now() - p0).count();
    fs::remove(plain.destination);
    best_plain = std::min(best_plain, plain_s);
    const double curl = run_curl(url, dir / "curl.out");
    fs::remove(dir / "curl.out");
    if (curl < 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    std::printf("run %d: model manager %.3f s (%.0f MB/s), transfer alone %.3f s (%.0f MB/s), curl -o %.3f s (%.0f MB/s)\n",
                i + 1, ours, mb / ours, plain_s, mb / plain_s, curl, mb / curl);
    best_ours = std::min(best_ours, ours);
    best_curl = std::min(best_curl, curl);
  }
  const long hwm_after = status_kb("VmHWM:");
  std::printf("best: model manager %.0f MB/s, transfer alone %.0f MB/s, curl -o %.0f MB/s; ratio %.3f, transfer "
              "alone %.3f (goal >= 0.9)\n",
              mb / best_ours, mb / best_plain, mb / best_curl, best_curl / best_ours, best_curl / best_plain);
  std::printf("memory: RSS before %ld kB, highest RSS seen at %d progress events %ld kB, VmHWM %ld -> %ld kB "
              "(+%ld kB for %llu MB downloaded %d times)\n",
              rss_before, sink->events.load(), sink->max_rss.load(), hwm_before, hwm_after, hwm_after - hwm_before,
              static_cast<unsigned long long>(mb), runs);
  server.stop();
  serving.join();
  fs::remove_all(dir);
  return 0;
}
