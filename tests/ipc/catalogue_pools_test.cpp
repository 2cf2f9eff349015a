#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>

#include "core/runtime.h"
#include "services/api_keys.h"
#include "speech/speech.h"
#include "testing/blocking_secret_store.h"
#include "testing/held_engine.h"
#include "testing/test_app.h"
#include "testing/wait.h"

namespace orevani {
namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerLimit = 10s;

// Holds a command in its real wait; the returned function lets it go.
using Hold = std::function<std::function<void()>(test::TestApp&)>;

// Every secret-store call waits, as while the store's unlock prompt is open.
std::function<void()> locked_secret_store(test::TestApp& app) {
  auto store = std::make_shared<test::BlockingSecretStore>();
  app.ctx.secrets = store;
  return [store] { store->release(); };
}

// Another call holds the pending update's slot (an installation in progress).
std::function<void()> update_being_installed(test::TestApp& app) {
  app.ctx.pending_update = std::make_shared<update::PendingUpdateSlot>();
  auto held = std::make_shared<std::unique_lock<std::mutex>>(app.ctx.pending_update->lock());
  return [held] { held->unlock(); };
}

// A dictation is transcribing with the model being deleted: the deletion waits for it.
std::function<void()> model_in_use(test::TestApp& app) {
  struct InUse {
    std::latch release{1};
    std::atomic<bool> transcribing{false};
    std::future<AppResult<std::string>> transcription;
  };
  auto use = std::make_shared<InUse>();
  const auto models = app.dir.path() / "models";
  app.ctx.model_manager = std::make_shared<ModelManager>(app.events, app.ctx.clock, app.ctx.runtime, app.dir.path());
  std::ofstream(models / "ggml-tiny.bin") << "model";
  auto engine = std::make_shared<OfflineTranscriptionEngine>(
      app.events, app.ctx.clock, models, [use](EngineType, const std::filesystem::path&) {
        return TextResult<std::unique_ptr<LoadedEngine>>(std::make_unique<test::HeldEngine>(use->release, use->transcribing));
      });
  app.ctx.offline_engine = engine;
  use->transcription = std::async(std::launch::async, [engine, models] {
    return run_offline_transcription({{0.1f, 0.2f}, "whisper-tiny", (models / "ggml-tiny.bin").string(), "en",
                                      std::nullopt, engine, EngineType::Whisper});
  });
  EXPECT_TRUE(test::eventually([&] { return use->transcribing.load(); }));
  return [use] {
    use->release.count_down();
    // Taking the result lets go of the task, whose engine holds `use`: no cycle is left behind.
    (void)use->transcription.get();
  };
}

// Commands that wait on someone else for as long as that takes, each held in its real wait,
// with one worker for the pages' messages and one for the quick task commands: an ordinary
// command is still answered meanwhile, and the held one answers once let go.
TEST(CommandPools, CommandsThatWaitOnOthersLeaveTheQuickWorkersFree) {
  struct Case {
    const char* command;
    Json args;
    Hold hold;
  };
  const Case cases[] = {
      {"apply_update", Json::object(), update_being_installed},
      {"delete_model", {{"modelId", "whisper-tiny"}}, model_in_use},
      {"set_api_key", {{"key", "sk-typed"}}, locked_secret_store},
      {"get_api_key_exists", Json::object(), locked_secret_store},
      {"get_api_key", Json::object(), locked_secret_store},
      {"delete_api_key", Json::object(), locked_secret_store},
      {"set_gemini_api_key", {{"key", "AIza-typed"}}, locked_secret_store},
      {"get_gemini_api_key_exists", Json::object(), locked_secret_store},
      {"get_gemini_api_key", Json::object(), locked_secret_store},
      {"delete_gemini_api_key", Json::object(), locked_secret_store},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    test::TestApp app;
    app.ctx.runtime = std::make_shared<Runtime>(nullptr, RuntimeSizes{.messages = 1, .async = 1});
    auto release = c.hold(app);
    struct Release {
      std::function<void()> fn;
      ~Release() {
        if (fn) fn();
      }
    } let_go{release};

    auto held = app.send(c.command, c.args);
    auto ordinary = app.send("get_settings");
    EXPECT_EQ(ordinary.wait_for(kAnswerLimit), std::future_status::ready);
    EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);  // still waiting
    std::exchange(let_go.fn, nullptr)();
    EXPECT_EQ(held.wait_for(kAnswerLimit), std::future_status::ready);
    app.ctx.runtime->shutdown();
  }
}

}  // namespace
}  // namespace orevani
