#include "testing/test_app.h"
#include "app/environment.h"
#include "services/settings_service.h"
#include "testing/fake_autostart.h"
#include "testing/fixed_paths.h"
#include "testing/recording_event_sink.h"

#include <stdexcept>

namespace orevani::test {

TestApp::TestApp() {
  // As the start reads it: the address the test runner gives the local server holds here too.
  ctx.config = read_environment();
  ctx.paths = std::make_shared<platform::FixedPaths>(dir.path());
  auto conn = db::open_database(ctx.paths->data_dir());
  if (!conn) throw std::runtime_error(conn.error());
  ctx.database = std::make_unique<db::Database>(std::move(*conn));
  events = std::make_shared<RecordingEventSink>();
  autostart = std::make_shared<platform::FakeAutostart>();
  local_server = std::make_shared<FakeLocalServer>();
  ctx.events = events;
  ctx.autostart = autostart;
  ctx.local_server = local_server;
  // On the runtime's waiting pool once a test gives the context one; on the calling thread before.
  ctx.local_server_wanted = std::make_shared<LocalLlmWantedState>(local_server, *ctx.database,
                                                                  [this](std::function<void()> task) {
                                                                    if (ctx.runtime) ctx.runtime->spawn_waiting(std::move(task));
                                                                    else task();
                                                                  });
  dispatcher = make_dispatcher(ctx);
}

TestApp::~TestApp() = default;

ipc::CommandOutput TestApp::call(const std::string& name, const Json& args) {
  auto promise = std::make_shared<std::promise<ipc::CommandOutput>>();
  auto fut = promise->get_future();
  if (!dispatcher->invoke(name, args, [promise](ipc::CommandOutput out) { promise->set_value(std::move(out)); }))
    return std::unexpected(ipc::Dispatcher::not_found_text(name));
  return fut.get();
}

std::future<ipc::CommandOutput> TestApp::send(const std::string& name, const Json& args) {
  auto promise = std::make_shared<std::promise<ipc::CommandOutput>>();
  auto fut = promise->get_future();
  auto deliver = [this, promise, name, args] {
    if (!dispatcher->invoke(name, args, [promise](ipc::CommandOutput out) { promise->set_value(std::move(out)); }))
      promise->set_value(std::unexpected(ipc::Dispatcher::not_found_text(name)));
  };
  if (ctx.runtime) ctx.runtime->spawn_message(std::move(deliver));
  else deliver();
  return fut;
}

void TestApp::store(std::string_view key, std::string_view value) {
  auto guard = lock();
  if (!settings::upsert_setting(guard.conn(), key, value)) throw std::runtime_error("the setting cannot be stored");
}

std::string TestApp::stored(std::string_view key) {
  auto guard = lock();
  auto v = settings::get_setting_value(guard.conn(), key);
  return v && *v ? **v : "(none)";
}

}  // namespace orevani::test
