#include <gtest/gtest.h>

#include <atomic>

#include "core/logging.h"
#include "testing/log_capture.h"
#include "local_llm/local_llm.h"
#include "shell/invoke_message.h"
#include "shortcut/bindings.h"
#include "testing/mock_http_server.h"
#include "testing/scripted_chat_server.h"
#include "testing/stepping_clock.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

using shortcut::HotkeyKey;

// The text a refusal answers with, whether the call was rejected or answered a refusal record.
std::string refusal_text(const ipc::CommandOutput& out) {
  if (!out) return out.error();
  if (out->is_object() && (*out)["error"].is_string()) return (*out)["error"].get<std::string>();
  return "<no refusal: " + out->dump() + ">";
}

// A value the page sent is quoted back whole when short, and cut to 200 characters and "…" when
// huge, so a megabyte sent in is not a megabyte answered (and shown, and logged) back.
TEST(EchoedInputs, RefusalsQuoteAShortValueWholeAndAHugeOneCut) {
  test::TestApp app;
  app.ctx.hotkey_bindings = std::make_shared<shortcut::HotkeyBindingState>(
      shortcut::Bindings{{{HotkeyKey::Control, HotkeyKey::Shift}, HotkeyKey::Space, false},
                         {{HotkeyKey::Control, HotkeyKey::Shift}, HotkeyKey::KeyA, false}});
  struct Case {
    std::string command;
    std::function<Json(const std::string&)> args;
    std::string prefix;
  };
  const Case cases[] = {
      {"import_dictionary_csv", [](const std::string& v) { return Json{{"csvContent", "h\na,b\n"}, {"mode", v}}; },
       "無効なインポートモード: "},
      {"change_hotkey_binding",
       [](const std::string& v) { return Json{{"id", v}, {"key", "Space"}, {"modifiers", {"Ctrl"}}}; },
       "無効なバインディングIDです: "},
      {"change_hotkey_binding",
       [](const std::string& v) { return Json{{"id", "ptt"}, {"key", v}, {"modifiers", {"Ctrl"}}}; },
       "無効なキーです: "},
      {"reset_hotkey_binding", [](const std::string& v) { return Json{{"id", v}}; }, "無効なバインディングIDです: "},
      {"suspend_hotkey_binding", [](const std::string& v) { return Json{{"id", v}}; }, "無効なバインディングIDです: "},
      {"resume_hotkey_binding", [](const std::string& v) { return Json{{"id", v}}; }, "無効なバインディングIDです: "},
  };
  const std::string huge(100'000, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.prefix);
    EXPECT_EQ(refusal_text(app.call(c.command, c.args("Nope"))), c.prefix + "Nope");
    EXPECT_EQ(refusal_text(app.call(c.command, c.args(huge))), c.prefix + std::string(200, 'x') + "…");
  }
  auto g = app.lock();
  EXPECT_EQ(*g->query_int("SELECT COUNT(*) FROM user_dictionary"), 0);
}

// What a log line or an error text quotes from outside (the page, the local server) is cut to 200
// characters and "…", and a broken byte in it becomes U+FFFD, however large the value.
TEST(EchoedInputs, LogLinesAndErrorTextsCutAHugeValueAndMendBrokenBytes) {
  const std::string huge(1 << 20, 'x');
  const std::string cut = std::string(200, 'x') + "…";
  const std::string mended_cut = "\uFFFD" + std::string(199, 'x') + "…";
  // A local server answering the pull with `status` and `body`, and the pull's error text.
  const auto pull_error = [](int status, const std::string& body) {
    test::MockHttpServer server;
    server.post("/api/pull", [&](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/x-ndjson");
    });
    server.start();
    test::FakeLocalServer local;
    std::atomic<bool> cancel{false};
    test::SteppingClock clock;
    auto r = pull_model(local, server.base_url(), cancel, "gemma4:e4b", nullptr, clock);
    return r ? std::string("<pulled>") : r.error().message();
  };
  struct Case {
    const char* what;
    std::function<std::string()> text;
    std::string expected;
  };
  const Case cases[] = {
      {"a command name sent with unreadable arguments",
       [&] {
         auto decoded = shell::decode_invoke({Json(1), huge, std::nullopt, std::string("bad"), 0});
         return decoded && !decoded->args ? decoded->args.error() : std::string("<decoded>");
       },
       "invalid args for command `" + cut + "`: bad"},
      {"a hotkey's modifier list in the log",
       [&] {
         test::TestApp app;
         app.ctx.hotkey_bindings = std::make_shared<shortcut::HotkeyBindingState>(
             shortcut::Bindings{{{HotkeyKey::Control, HotkeyKey::Shift}, HotkeyKey::Space, false},
                                {{HotkeyKey::Control, HotkeyKey::Shift}, HotkeyKey::KeyA, false}});
         log::Capture logs;
         const auto out = app.call("change_hotkey_binding",
                                   Json{{"id", "ptt"}, {"key", "KeyB"}, {"modifiers", std::vector<std::string>(100'000, "Ctrl")}});
         if (!out || !(*out)["success"].get<bool>()) return std::string("<refused>");
         for (const auto& line : logs.lines())
           if (auto at = line.find("ホットキーバインディングを変更: "); at != std::string::npos) return line.substr(at);
         return std::string("<not logged>");
       },
       [] {
         std::string list = "[";
         while (list.size() < 300) list += "\"Ctrl\", ";
         return "ホットキーバインディングを変更: ptt = " + list.substr(0, 200) + "…+KeyB";
       }()},
      {"the local server's chat error body",
       [&] {
         test::ScriptedChatServer server({{404, "\xff" + huge}});
         test::SteppingClock clock;
         auto r = local_llm::ollama_chat(server.base_url(), Json::object(), clock);
         return r ? std::string("<answered>") : r.error().message();
       },
       "翻訳エラー: Ollama Chat API エラー (HTTP 404 Not Found): " + mended_cut},
      {"the local server's pull error body", [&] { return pull_error(500, "\xff" + std::string(60'000, 'x')); },
       "Ollamaモデルエラー: モデルpullエラー: " + mended_cut},
      {"an error line in the pull's report",
       [&] { return pull_error(200, "{\"error\":\"\xff" + huge + "\"}\n"); },
       "Ollamaモデルエラー: モデルpullエラー: \"" + std::string("\uFFFD") + std::string(198, 'x') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = c.text();
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(text, c.expected) << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace orevani
