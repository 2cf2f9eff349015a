#include <gtest/gtest.h>

#include <string>

#include "shell/invoke_message.h"

namespace orevani::shell {
namespace {

RawInvoke message(std::optional<std::string> args_json, std::string cmd = "search_history") {
  RawInvoke raw;
  raw.id = Json(7);
  raw.cmd = std::move(cmd);
  raw.declared_size = args_json ? args_json->size() : 0;
  raw.args_json = std::move(args_json);
  return raw;
}

TEST(InvokeMessage, EveryMessageWithAnIdGetsArgumentsOrATextNamingTheCommand) {
  struct Case {
    const char* label;
    RawInvoke raw;
    std::string error;  // empty: decoded
  };
  RawInvoke unreadable = message(std::nullopt);
  unreadable.unreadable = "the arguments cannot be serialised (a cycle, a function or a lone surrogate)";
  RawInvoke oversized = message(std::string("{}"));
  oversized.declared_size = kMaxMessageChars + 1;
  RawInvoke no_cmd = message(std::string("{}"), "");
  RawInvoke no_cmd_at_all = message(std::string("{}"));
  no_cmd_at_all.cmd.reset();
  const auto nested = [](std::size_t depth) {
    return "{\"query\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  const Case cases[] = {
      {"nested 100,000 levels", message(nested(100'000)),
       "invalid args for command `search_history`: the arguments nest deeper than 512 levels"},
      {"nested 513 levels", message(nested(513)),
       "invalid args for command `search_history`: the arguments nest deeper than 512 levels"},
      {"nested 512 levels", message(nested(512)), ""},
      {"brackets inside texts", message(R"({"query":"\")" + std::string(1000, '[') + R"(\\"})"), ""},
      {"lone surrogate escape", message(std::string(R"({"query":"cut \ud83d"})")),
       "invalid args for command `search_history`: unreadable JSON text at byte "},
      {"invalid UTF-8", message(std::string("{\"query\":\"\xff\"}")),
       "invalid args for command `search_history`: unreadable JSON text at byte "},
      {"truncated", message(std::string(R"({"query":)")), "invalid args for command `search_history`: unreadable JSON text at byte "},
      {"unreadable", std::move(unreadable),
       "invalid args for command `search_history`: the arguments cannot be serialised (a cycle, a function or a lone surrogate)"},
      {"too large", std::move(oversized), "invalid args for command `search_history`: the message is larger than the limit of 64 MiB"},
      {"empty command", std::move(no_cmd), "invalid invoke message: missing command name"},
      {"no command", std::move(no_cmd_at_all), "invalid invoke message: missing command name"},
      {"no arguments", message(std::nullopt), ""},
      {"pair of surrogates", message(std::string(R"({"query":"\ud83d\ude00"})")), ""},
  };
  for (const auto& c : cases) {
    auto decoded = decode_invoke(c.raw);
    ASSERT_TRUE(decoded.has_value()) << c.label;
    if (c.error.empty()) {
      EXPECT_TRUE(decoded->args.has_value()) << c.label << ": " << decoded->args.error();
    } else {
      ASSERT_FALSE(decoded->args.has_value()) << c.label;
      EXPECT_TRUE(decoded->args.error().starts_with(c.error)) << c.label << ": " << decoded->args.error();
    }
  }
  EXPECT_EQ(decode_invoke(message(std::string(R"({"query":"\ud83d\ude00"})")))->args->at("query"), "\xF0\x9F\x98\x80");
}

TEST(InvokeMessage, ErrorTextNeverQuotesTheArguments) {
  auto decoded = decode_invoke(message(std::string(R"({"key":"sk-SECRET-VALUE\ud800"})"), "set_api_key"));
  ASSERT_FALSE(decoded->args.has_value());
  EXPECT_EQ(decoded->args.error().find("SECRET"), std::string::npos) << decoded->args.error();
}

TEST(InvokeMessage, WithoutAnIdThereIsNothingToAnswer) {
  RawInvoke raw = message(std::string("{}"));
  raw.id.reset();
  EXPECT_FALSE(decode_invoke(raw).has_value());
}

TEST(InvokeMessage, ReplyScriptCarriesTheIdAndTheOutcome) {
  EXPECT_EQ(reply_script(Json(3), Json{{"a", 1}}), R"(window.__OREVANI__ && window.__OREVANI__.__reply({"id":3,"ok":{"a":1}});)");
  EXPECT_EQ(reply_script(Json(4), std::unexpected(std::string("boom"))),
            R"(window.__OREVANI__ && window.__OREVANI__.__reply({"id":4,"error":"boom"});)");
}

}  // namespace
}  // namespace orevani::shell
