// Dictionary import: 10,000 rows into a dictionary of the same 10,000 readings, in both modes,
// with a `get_settings` call issued while each import runs; then the memory of a 50 MB import
// sent as one bridge message (text parsed, dispatched, answer serialised), and the memory left
// afterwards.
//   build/bench/dictionary_import_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "commands/app_context.h"
#include "app/command_list.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "db/database.h"
#include "db/dictionary_repository.h"
#include "testing/fixed_paths.h"

namespace fs = std::filesystem;
using namespace orevani;
using Steady = std::chrono::steady_clock;

namespace {

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return -1;
}

struct App {
  explicit App(const fs::path& dir) {
    ctx.paths = std::make_shared<platform::FixedPaths>(dir);
    auto conn = db::open_database(ctx.paths->data_dir());
    if (!conn) throw std::runtime_error(conn.error());
    auto reader = db::open_reader(*ctx.paths->data_dir());  // as the application opens it
    if (!reader) throw std::runtime_error(reader.error());
    ctx.database = std::make_unique<db::Database>(std::move(*conn), std::move(*reader));
    ctx.runtime = std::make_shared<Runtime>();
    dispatcher = make_dispatcher(ctx);
  }
  ~App() { ctx.runtime->shutdown(); }

  std::future<ipc::CommandOutput> call(const std::string& name, const Json& args) {
    auto promise = std::make_shared<std::promise<ipc::CommandOutput>>();
    auto fut = promise->get_future();
    dispatcher->invoke(name, args, [promise](ipc::CommandOutput out) { promise->set_value(std::move(out)); });
    return fut;
  }

  AppContext ctx;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
};

std::string csv_of(std::size_t rows, std::size_t display_bytes) {
  std::string csv = "reading,display\n";
  for (std::size_t i = 0; i < rows; ++i) csv += "reading" + std::to_string(i) + "," + std::string(display_bytes, 'x') + "\n";
  return csv;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("orevani-import-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  bool ok = true;
  {
    App app(dir);
    const std::string csv = csv_of(10000, 20);
    (void)app.call("import_dictionary_csv", {{"csvContent", csv}, {"mode", "skip"}}).get();
    for (const char* mode : {"skip", "overwrite"}) {
      const auto t0 = Steady::now();
      auto import = app.call("import_dictionary_csv", {{"csvContent", csv}, {"mode", mode}});
      // get_settings one call after another for as long as the import runs: the slowest answer.
      double settings_ms = 0;
      int calls = 0;
      while (import.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        const auto t1 = Steady::now();
        (void)app.call("get_settings", Json::object()).get();
        settings_ms = std::max(settings_ms, ms_since(t1));
        ++calls;
      }
      auto result = import.get();
      const double import_ms = ms_since(t0);
      std::printf("import 10000 rows into 10000 (%s): %.1f ms (%zu inserted); slowest of %d get_settings during it: %.1f ms\n",
                  mode, import_ms, result ? result->size() : 0, calls, settings_ms);
      ok = ok && result && import_ms <= 500 && settings_ms <= 100;
    }
    for (auto mode : {db::ImportMode::Skip, db::ImportMode::Overwrite}) {
      const auto pairs = db::parse_dictionary_csv(csv);
      auto guard = app.ctx.database->lock();
      const auto t0 = Steady::now();
      auto r = db::import_dictionary_pairs(guard.conn(), pairs, mode);
      std::printf("lock held by the import (%s): %.1f ms\n", mode == db::ImportMode::Skip ? "skip" : "overwrite",
                  ms_since(t0));
    }
  }
  {
    App app(dir / "large");
    // 10,000 lines are read; each display past 256 characters is skipped, so the text is large but the
    // stored rows are few: what the figure measures is the message's own size.
    std::string message = Json{{"id", 1},
                               {"cmd", "import_dictionary_csv"},
                               {"args", {{"csvContent", csv_of(10000, 5000)}, {"mode", "overwrite"}}}}
                              .dump();
    std::printf("message: %.1f MB\n", static_cast<double>(message.size()) / 1e6);
    release_free_memory();
    const long before = status_kb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the high-water mark from here
    {
      Json parsed = Json::parse(message);
      message.clear();
      message.shrink_to_fit();
      auto out = app.call(parsed["cmd"].get<std::string>(), parsed["args"]).get();
      std::string answer = out ? out->dump() : out.error();
      std::printf("answer: %zu bytes\n", answer.size());
    }
    const long peak = status_kb("VmHWM");
    release_free_memory();
    const long after = status_kb("VmRSS");
    std::printf("RSS before %ld MB (message text included), peak %ld MB, after %ld MB\n", before / 1024, peak / 1024,
                after / 1024);
    ok = ok && peak < 300 * 1024 && after < before + 20 * 1024;
  }
  fs::remove_all(dir);
  std::printf("%s\n", ok ? "within the figures" : "OUTSIDE the figures");
  return ok ? 0 : 1;
}
