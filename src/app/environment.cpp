#include "app/environment.h"

#include <cstdlib>
#include <map>
#include <string_view>

#include "cloud/cloud.h"
#include "support/http.h"

namespace orevani {

namespace {

constexpr const char* kWebDriverEnv = "OREVANI_WEBDRIVER";
constexpr const char* kModelBaseUrlEnv = "OREVANI_MODEL_BASE_URL";
constexpr const char* kModelDigestEnv = "OREVANI_MODEL_DIGEST";
constexpr const char* kUpdateUrlEnv = "OREVANI_UPDATE_URL";
constexpr const char* kUpdatePubkeyEnv = "OREVANI_UPDATE_PUBKEY";

// "id=hex,id=hex"; an item without both sides is skipped.
std::map<std::string, std::string, std::less<>> parse_digest_list(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && eq > 0 && eq + 1 < item.size())
      out.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

FeatureConfig read_environment(const EnvironmentLookup& lookup) {
  const auto value = [&](const char* name) -> std::string {
    auto v = lookup(name);
    return v ? std::move(*v) : std::string();
  };
  FeatureConfig c;
  c.automation = value(kWebDriverEnv) == "1";
  c.cloud.openai = http::base_url(value(openai::kBaseUrlEnv), c.cloud.openai);
  c.cloud.gemini = http::base_url(value(gemini::kBaseUrlEnv), c.cloud.gemini);
  c.local_llm.base_url = http::base_url(value(local_llm::kBaseUrlEnv), c.local_llm.base_url);
  c.local_llm.release = LocalLlmRelease::built_in_with(value(kLocalLlmReleaseUrlEnv), value(kLocalLlmReleaseSha256Env));
  c.models.base_url = value(kModelBaseUrlEnv);
  if (c.automation) {
    if (auto pins = value(kModelDigestEnv); !pins.empty()) c.models.digest_overrides = parse_digest_list(pins);
    if (auto url = value(kUpdateUrlEnv); !url.empty()) c.updates.url = std::move(url);
    if (auto key = value(kUpdatePubkeyEnv); !key.empty()) c.updates.pubkey = std::move(key);
  }
  return c;
}

FeatureConfig read_environment() {
  return read_environment([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace orevani
