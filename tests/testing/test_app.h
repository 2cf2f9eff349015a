#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "commands/app_context.h"
#include "app/command_list.h"
#include "testing/temp_dir.h"
#include "testing/fake_autostart.h"
#include "testing/recording_event_sink.h"

namespace orevani::test {

// Records what the settings ask of the local server.
class FakeLocalServer final : public LocalLlmServer {
 public:
  bool is_binary_installed() const override { return installed; }
  AppResult<void> ensure_running() override {
    ++starts;
    if (start_error) return std::unexpected(*start_error);
    return {};
  }
  void stop_server() override { ++stops; }
  bool installed = false;
  std::optional<AppError> start_error;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
};

// An application context on a migrated database in a temporary directory, with fakes,
// no runtime (task commands run on the calling thread) and a dispatcher over it.
struct TestApp {
  TestApp();
  ~TestApp();

  // Invokes a command and waits for its answer.
  ipc::CommandOutput call(const std::string& name, const Json& args = Json::object());
  // Delivers a call as the shell does, on the runtime's message pool when the context has a
  // runtime, and returns at once: the answer arrives in the future, which the test awaits with a limit.
  std::future<ipc::CommandOutput> send(const std::string& name, const Json& args = Json::object());
  // Holds the database lock while the guard lives.
  db::Database::Guard lock() { return ctx.database->lock(); }
  // Writes a setting's stored text, as an older or newer version might have.
  void store(std::string_view key, std::string_view value);
  // A setting's raw stored text, or "(none)".
  std::string stored(std::string_view key);

  TempDir dir;
  AppContext ctx;
  std::shared_ptr<RecordingEventSink> events;
  std::shared_ptr<platform::FakeAutostart> autostart;
  std::shared_ptr<FakeLocalServer> local_server;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
};

}  // namespace orevani::test
