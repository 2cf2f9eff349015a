#include "app/environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "cloud/cloud.h"
#include "local_llm/local_llm.h"

namespace orevani {
namespace {

using Vars = std::map<std::string, std::string>;

FeatureConfig read(const Vars& vars) {
  return read_environment([&](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

TEST(Environment, NothingSetKeepsEveryBuiltInSetting) {
  const FeatureConfig c = read({});
  const FeatureConfig built_in;
  EXPECT_FALSE(c.automation);
  EXPECT_EQ(c.cloud.openai, built_in.cloud.openai);
  EXPECT_EQ(c.cloud.gemini, built_in.cloud.gemini);
  EXPECT_EQ(c.local_llm.base_url, "http://127.0.0.1:11434");
  EXPECT_EQ(c.local_llm.release.url, LocalLlmRelease::built_in().url);
  EXPECT_EQ(c.local_llm.release.sha256, LocalLlmRelease::built_in().sha256);
  EXPECT_EQ(c.models.base_url, "");
  EXPECT_TRUE(c.models.digest_overrides.empty());
  EXPECT_EQ(c.updates.url, std::nullopt);
  EXPECT_EQ(c.updates.pubkey, std::nullopt);
}

TEST(Environment, EachVariableSetsItsField) {
  struct Case {
    Vars vars;
    std::function<std::string(const FeatureConfig&)> field;
    std::string want;
  };
  const std::string digest(64, 'c');
  const std::vector<Case> cases = {
      {{{"OREVANI_OPENAI_BASE_URL", "http://127.0.0.1:7/"}}, [](auto& c) { return c.cloud.openai; }, "http://127.0.0.1:7"},
      {{{"OREVANI_GEMINI_BASE_URL", "http://127.0.0.1:8//"}}, [](auto& c) { return c.cloud.gemini; }, "http://127.0.0.1:8"},
      {{{"OREVANI_OLLAMA_BASE_URL", "http://127.0.0.1:9"}}, [](auto& c) { return c.local_llm.base_url; },
       "http://127.0.0.1:9"},
      {{{"OREVANI_OLLAMA_RELEASE_URL", "http://127.0.0.1:1/a.tgz"}}, [](auto& c) { return c.local_llm.release.url; },
       "http://127.0.0.1:1/a.tgz"},
      {{{"OREVANI_OLLAMA_RELEASE_URL", "http://127.0.0.1:1/a.tgz"}},
       [](auto& c) { return c.local_llm.release.sha256; }, ""},
      {{{"OREVANI_OLLAMA_RELEASE_SHA256", digest}}, [](auto& c) { return c.local_llm.release.sha256; }, digest},
      {{{"OREVANI_MODEL_BASE_URL", "http://127.0.0.1:3/"}}, [](auto& c) { return c.models.base_url; },
       "http://127.0.0.1:3/"},
      {{{"OREVANI_WEBDRIVER", "1"}}, [](auto& c) { return std::string(c.automation ? "on" : "off"); }, "on"},
      {{{"OREVANI_WEBDRIVER", "true"}}, [](auto& c) { return std::string(c.automation ? "on" : "off"); }, "off"},
      // An empty value is no value.
      {{{"OREVANI_OPENAI_BASE_URL", ""}}, [](auto& c) { return c.cloud.openai; }, FeatureConfig{}.cloud.openai},
      {{{"OREVANI_OLLAMA_BASE_URL", ""}}, [](auto& c) { return c.local_llm.base_url; }, "http://127.0.0.1:11434"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vars.begin()->first + "=" + c.vars.begin()->second);
    EXPECT_EQ(c.field(read(c.vars)), c.want);
  }
}

TEST(Environment, DigestsAndTheUpdateServerAreTakenOnlyUnderAutomation) {
  const Vars overrides = {{"OREVANI_MODEL_DIGEST", "whisper-tiny=abc,whisper-base=def,broken,=x,y="},
                          {"OREVANI_UPDATE_URL", "http://127.0.0.1:1/latest.json"},
                          {"OREVANI_UPDATE_PUBKEY", "TEST"}};
  for (const char* webdriver : {"", "0", "yes"}) {
    SCOPED_TRACE(webdriver);
    Vars vars = overrides;
    vars["OREVANI_WEBDRIVER"] = webdriver;
    const auto c = read(vars);
    EXPECT_TRUE(c.models.digest_overrides.empty());
    EXPECT_EQ(c.updates.url, std::nullopt);
    EXPECT_EQ(c.updates.pubkey, std::nullopt);
  }
  Vars vars = overrides;
  vars["OREVANI_WEBDRIVER"] = "1";
  const auto c = read(vars);
  const std::map<std::string, std::string, std::less<>> pins = {{"whisper-tiny", "abc"}, {"whisper-base", "def"}};
  EXPECT_EQ(c.models.digest_overrides, pins);
  EXPECT_EQ(c.updates.url, "http://127.0.0.1:1/latest.json");
  EXPECT_EQ(c.updates.pubkey, "TEST");

  // Empty values leave the built-in endpoint and key in place.
  const auto empty = read({{"OREVANI_WEBDRIVER", "1"}, {"OREVANI_UPDATE_URL", ""}, {"OREVANI_UPDATE_PUBKEY", ""}});
  EXPECT_EQ(empty.updates.url, std::nullopt);
  EXPECT_EQ(empty.updates.pubkey, std::nullopt);
}

// A feature reading the environment itself would bypass the one reading (and the automation
// gate on the overrides). Left: the platform's own variables (XDG, HOME), the ONNX runtime
// loader's ORT_DYLIB_PATH, the web engine's variables the shell only fills in when the user has
// not, and the shell's strict main-thread switch, which test processes without our start set.
TEST(Environment, OnlyTheReadingReadsTheEnvironment) {
  const std::filesystem::path src = std::filesystem::path(OREVANI_SOURCE_DIR) / "src";
  ASSERT_TRUE(std::filesystem::exists(src / "app" / "environment.cpp"));
  const std::map<std::string, std::string> allowed_reads = {
      {"vad/ort.cpp", "getenv(\"ORT_DYLIB_PATH\")"},
      {"vad/ort_path.cpp", "getenv(\"ORT_DYLIB_PATH\")"},
      {"speech/internal/sherpa_onnx.cpp", "getenv(\"ORT_DYLIB_PATH\")"},
      {"shell/shell.cpp", "getenv(\"OREVANI_STRICT_MAIN_THREAD\")"},
      {"shell/web_engine_env.cpp", "getenv(setting.name.c_str())"},
  };
  const std::regex read_call(R"(\b(secure_)?getenv\s*\(|\benviron\b)");
  std::string offenders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
    const std::string rel = entry.path().lexically_relative(src).generic_string();
    if (rel == "app/environment.cpp" || rel.starts_with("platform/")) continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (!std::regex_search(line, read_call)) continue;
      const auto allowed = allowed_reads.find(rel);
      if (allowed != allowed_reads.end() && line.find(allowed->second) != std::string::npos) continue;
      offenders += rel + ":" + std::to_string(number) + ": " + line + "\n";
    }
  }
  EXPECT_TRUE(offenders.empty()) << "environment read outside app/environment.cpp:\n" << offenders;
}

}  // namespace
}  // namespace orevani
