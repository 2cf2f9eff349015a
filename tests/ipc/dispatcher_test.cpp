#include <atomic>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "ipc/dispatcher.h"
#include "ipc/record_types.h"
#include "testing/test_app.h"

namespace orevani::ipc {
namespace {

// The command table with the bodies of the named entries replaced.
std::vector<CommandSpec> table_with(const std::map<std::string, CommandBody>& bodies) {
  RecordTypeTable types;
  auto specs = build_command_registry(types);
  for (auto& s : specs)
    if (auto it = bodies.find(s.name); it != bodies.end()) s.body = it->second;
  return specs;
}

void replace_bodies(test::TestApp& app, const std::map<std::string, CommandBody>& bodies) {
  app.dispatcher = std::make_unique<Dispatcher>(
      app.ctx, table_with(bodies), [&app](std::function<void()> t) {
        if (app.ctx.runtime) app.ctx.runtime->spawn(std::move(t));
        else t();
      },
      [&app](std::string_view type) { return has_shared(app.ctx, type); });
}

// A dispatcher whose bodies only count and echo their arguments.
struct Probe {
  test::TestApp app;
  std::atomic<int> runs{0};
  Probe() {
    std::map<std::string, CommandBody> bodies;
    for (const char* name : {"get_history", "update_format_category", "set_widget_visible", "save_widget_position",
                             "change_hotkey_binding", "validate_api_key", "import_dictionary_csv", "get_settings"})
      bodies[name] = [this](AppContext&, const CommandArgs& args) -> CommandOutput {
        ++runs;
        Json out = Json::array();
        for (std::size_t i = 0;; ++i) {
          try {
            out.push_back(args.json(i));
          } catch (const std::out_of_range&) {
            break;
          }
        }
        return out;
      };
    // Every shared object counts as present so that argument reading is what is tested.
    app.dispatcher = std::make_unique<Dispatcher>(
        app.ctx, table_with(bodies), [](std::function<void()> t) { t(); },
        [&](std::string_view type) { return type != "Database" || app.ctx.database != nullptr; });
  }
};

// The contract of the table: every entry names its body or is marked not yet available, never
// both, and a marked entry answers a clear text instead of running or claiming not to exist.
TEST(CommandTable, EveryEntryHasABodyOrIsMarkedNotYetAvailable) {
  RecordTypeTable types;
  for (const auto& c : build_command_registry(types)) {
    EXPECT_NE(static_cast<bool>(c.body), c.not_yet) << c.name << ": needs a body or the not-yet-available mark";
  }
}

TEST(CommandTable, NotYetAvailableEntryAnswersAClearText) {
  test::TestApp app;
  RecordTypeTable types;
  auto specs = build_command_registry(types);
  // Every command has its body by now: mark one to see what a marked entry answers.
  for (auto& c : specs)
    if (c.name == "get_app_version") {
      c.body = {};
      c.not_yet = true;
    }
  Dispatcher dispatcher(app.ctx, std::move(specs), [](std::function<void()> t) { t(); },
                        [](std::string_view) { return true; });
  std::optional<CommandOutput> answer;
  ASSERT_TRUE(dispatcher.invoke("get_app_version", Json::object(), [&](CommandOutput out) { answer = std::move(out); }));
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error(), "Command get_app_version is not available yet");
}

TEST(Dispatcher, NamesMatchExactly) {
  Probe p;
  for (const char* name : {"Get_settings", "get_settings ", "get_setting", " get_settings", "GET_SETTINGS"}) {
    EXPECT_FALSE(p.app.dispatcher->invoke(name, Json::object(), [](CommandOutput) { FAIL(); })) << name;
    EXPECT_EQ(p.app.call(name).error(), std::string("Command ") + name + " not found");
  }
  EXPECT_EQ(p.runs, 0);
  EXPECT_TRUE(p.app.call("get_settings").has_value());
  EXPECT_EQ(p.runs, 1);
}

TEST(Dispatcher, BadArgumentsAreRejectedBeforeTheBody) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"validate_api_key", Json(), "invalid args `key` for command `validate_api_key`: command validate_api_key missing required key key"},
      {"import_dictionary_csv", {{"csv_content", "x"}, {"mode", "skip"}}, "invalid args `csvContent` for command `import_dictionary_csv`: command import_dictionary_csv missing required key csvContent"},
      {"get_history", {{"offset", -1}, {"limit", 20}}, "invalid args `offset` for command `get_history`: invalid value: integer `-1`, expected u64"},
      {"get_history", {{"offset", 1.5}, {"limit", 20}}, "invalid args `offset` for command `get_history`: invalid type: floating point `1.5`, expected u64"},
      {"get_history", {{"offset", 0}}, "invalid args `limit` for command `get_history`: command get_history missing required key limit"},
      {"set_widget_visible", {{"visible", "true"}}, "invalid args `visible` for command `set_widget_visible`: invalid type: string \"true\", expected a boolean"},
      {"save_widget_position", {{"x", 2147483648LL}, {"y", 0}}, "invalid args `x` for command `save_widget_position`: invalid value: integer `2147483648`, expected i32"},
      {"change_hotkey_binding", Json::object(), "invalid args `id` for command `change_hotkey_binding`: command change_hotkey_binding missing required key id"},
      {"change_hotkey_binding", {{"id", "toggle"}, {"key", "Space"}, {"modifiers", {"Ctrl", 1}}}, "invalid args `modifiers` for command `change_hotkey_binding`: invalid type: integer `1`, expected a string"},
      {"update_format_category", {{"category", {{"id", "x"}}}}, "invalid args `category` for command `update_format_category`: missing field `name`"},
      {"update_format_category", {{"category", nullptr}}, "invalid args `category` for command `update_format_category`: invalid type: null, expected struct FormatCategory"},
  };
  Probe p;
  for (const auto& c : cases) {
    auto r = p.app.call(c.command, c.args);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(p.runs, 0);
}

// A huge argument is named in the answer by its first 200 characters only.
TEST(Dispatcher, EchoedArgumentsAreCut) {
  const std::string huge(1 << 20, 'x');
  const std::string cut = std::string(200, 'x') + "…";
  Probe p;
  EXPECT_EQ(p.app.call("set_widget_visible", {{"visible", huge}}).error(),
            "invalid args `visible` for command `set_widget_visible`: invalid type: string \"" + cut +
                "\", expected a boolean");
  EXPECT_EQ(p.app.call(huge).error(), "Command " + cut + " not found");
  EXPECT_EQ(p.runs, 0);
}

TEST(Dispatcher, ArgumentsArriveInOrderAndExtraKeysAreIgnored) {
  Probe p;
  auto r = p.app.call("get_history", {{"limit", 20}, {"offset", 0}, {"unused", true}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Json::parse("[0, 20]"));
  EXPECT_EQ(*p.app.call("save_widget_position", {{"x", -120}, {"y", -40}}), nullptr);  // no result: null
}

TEST(Dispatcher, RecordArgumentTakesNullOverridesAndFillsAbsentNullables) {
  Probe p;
  Json category = {{"id", "email"},          {"name", "Email"},      {"enabled", true},
                   {"processPatterns", {"a"}}, {"browserKeywords", Json::array()}, {"formatPrompt", ""},
                   {"overrides", nullptr},     {"sortOrder", 1},       {"createdAt", "t"}};
  auto r = p.app.call("update_format_category", {{"category", category}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE((*r)[0]["overrides"].is_null());

  category["overrides"] = {{"translationEnabled", false}};
  r = p.app.call("update_format_category", {{"category", category}});
  ASSERT_TRUE(r.has_value()) << r.error();
  const Json& o = (*r)[0]["overrides"];
  EXPECT_EQ(o.size(), 9u);
  EXPECT_EQ(o["translationEnabled"], false);
  EXPECT_TRUE(o["transcriptionMode"].is_null());
}

TEST(Dispatcher, MissingSharedObjectRejectsTheCall) {
  Probe p;
  p.app.ctx.database.reset();
  auto r = p.app.call("get_settings");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("`Database`"), std::string::npos);
  EXPECT_EQ(p.runs, 0);
}

TEST(Dispatcher, TaskCommandsAnswerFromTheRuntime) {
  test::TestApp app;
  app.ctx.runtime = std::make_shared<Runtime>();
  std::promise<std::thread::id> where;
  replace_bodies(app, {{"get_settings", [&](AppContext&, const CommandArgs&) -> CommandOutput {
                           where.set_value(std::this_thread::get_id());
                           return Json(1);
                         }}});
  EXPECT_EQ(*app.call("get_settings"), 1);
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(*app.call("get_app_version"), "1.0.0");  // inline
}

TEST(Dispatcher, CommandsThatWaitOnTheNetworkRunApartFromTheQuickOnes) {
  test::TestApp app;
  std::map<std::string, CommandBody> bodies;
  for (const char* name : {"validate_api_key", "validate_gemini_api_key", "download_model", "ollama_pull_model",
                           "ollama_get_status", "get_settings", "add_rule", "save_text_file"})
    bodies[name] = [](AppContext&, const CommandArgs&) -> CommandOutput { return Json(); };
  std::string ran_on;
  app.dispatcher = std::make_unique<Dispatcher>(
      app.ctx, table_with(bodies), [&](std::function<void()> t) { ran_on = "quick", t(); },
      [](std::string_view) { return true; }, [&](std::function<void()> t) { ran_on = "waiting", t(); });
  struct Case {
    const char* command;
    Json args;
    const char* pool;
  };
  const Case cases[] = {
      {"validate_api_key", {{"key", "sk-x"}}, "waiting"},
      {"validate_gemini_api_key", {{"key", "g-x"}}, "waiting"},
      {"download_model", {{"modelId", "m"}}, "waiting"},
      {"ollama_pull_model", {{"modelName", "m"}}, "waiting"},
      {"ollama_get_status", Json::object(), "waiting"},
      {"get_settings", Json::object(), "quick"},
      {"add_rule", {{"content", "x"}}, "quick"},
      {"save_text_file", {{"defaultName", "a"}, {"content", ""}, {"filterName", "CSV"}, {"filterExtensions", {"csv"}}},
       "quick"},
  };
  for (const auto& c : cases) {
    ran_on.clear();
    auto r = app.call(c.command, c.args);
    ASSERT_TRUE(r.has_value()) << c.command << ": " << r.error();
    EXPECT_EQ(ran_on, c.pool) << c.command;
  }
}

TEST(Dispatcher, ADeferredAnswerIsSentOnceWhenTheWaitEnds) {
  test::TestApp app;
  Responder later;
  replace_bodies(app, {{"save_text_file",
                        [&](AppContext&, const CommandArgs& args) -> CommandOutput {
                          later = args.defer();
                          return Json("not sent");
                        }},
                       {"set_widget_visible",
                        [&](AppContext&, const CommandArgs& args) -> CommandOutput {
                          later = args.defer();
                          throw std::runtime_error("broke after taking the answer");
                        }}});
  std::vector<CommandOutput> answers;
  const auto collect = [&](CommandOutput o) { answers.push_back(std::move(o)); };
  ASSERT_TRUE(app.dispatcher->invoke(
      "save_text_file", {{"defaultName", "a"}, {"content", ""}, {"filterName", "CSV"}, {"filterExtensions", {"csv"}}},
      collect));
  EXPECT_TRUE(answers.empty());  // the body has returned; the wait goes on without it
  later(Json(true));
  later(Json(false));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], CommandOutput(true));

  // A body that fails after taking the answer still answers, once.
  answers.clear();
  ASSERT_TRUE(app.dispatcher->invoke("set_widget_visible", {{"visible", true}}, collect));
  later(Json(5));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0].has_value());
  EXPECT_EQ(answers[0].error(), "command set_widget_visible failed: broke after taking the answer");
}

TEST(Dispatcher, ThrowingBodyStillAnswers) {
  test::TestApp app;
  replace_bodies(app, {{"get_settings", [](AppContext&, const CommandArgs&) -> CommandOutput {
                           throw std::runtime_error("boom");
                         }}});
  auto r = app.call("get_settings");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("boom"), std::string::npos);
}


TEST(Dispatcher, PolledStateReadsAnswerOnTheCallingThreadAndNothingElseDoes) {
  test::TestApp app;
  std::atomic<int> spawned{0};
  app.dispatcher = std::make_unique<Dispatcher>(
      app.ctx, table_with({}), [&](std::function<void()> t) { ++spawned, t(); },
      [&](std::string_view type) { return has_shared(app.ctx, type); });
  auto state = std::make_shared<SharedRecordingState>();
  state->value = RecordingState::Recording;
  app.ctx.coordinator = std::make_shared<CoordinatorHandle>(channel<CoordinatorCommand>().first, state,
                                                            std::shared_future<void>());
  struct Case {
    const char* name;
    Json want;
  };
  for (const Case& c : {Case{"get_recording_state", Json("recording")}, Case{"is_cursor_over_widget_bar", Json(true)}}) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Dispatcher::is_polled(c.name));
    std::optional<CommandOutput> got;
    ASSERT_TRUE(app.dispatcher->answer_polled(c.name, Json::object(), [&](CommandOutput out) { got = std::move(out); }));
    ASSERT_TRUE(got.has_value());  // answered before returning
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, c.want);
  }
  EXPECT_EQ(spawned, 0);
  EXPECT_FALSE(Dispatcher::is_polled("get_settings"));
  EXPECT_FALSE(app.dispatcher->answer_polled("get_settings", Json::object(), [](CommandOutput) { FAIL(); }));
}

}  // namespace
}  // namespace orevani::ipc
