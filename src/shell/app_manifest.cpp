#include "shell/app_manifest.h"

#include <pthread.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace orevani::shell {

namespace {
constexpr std::string_view kAppConfigText =
#include "manifest/app.json.inc"
    ;
constexpr std::string_view kCapabilityText =
#include "manifest/capability.json.inc"
    ;

bool is_semver(std::string_view v) {
  int parts = 0;
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t start = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    if (i == start) return false;
    ++parts;
    if (i == v.size()) break;
    if (v[i] != '.' || parts == 3) return parts == 3 && (v[i] == '-' || v[i] == '+');
    ++i;
  }
  return parts == 3;
}
}  // namespace

TextResult<AppConfig> parse_app_config(std::string_view json_text) {
  try {
    Json j = Json::parse(json_text);
    AppConfig c;
    c.product_name = j.at("productName").get<std::string>();
    c.version = j.at("version").get<std::string>();
    c.identifier = j.at("identifier").get<std::string>();
    c.csp = j.at("app").at("security").at("csp").get<std::string>();
    c.updater = j.at("plugins").at("updater");
    c.package_description = j.at("package").at("description").get<std::string>();
    if (!is_semver(c.version)) return std::unexpected(fmt::format("version `{}` is not a semantic version", c.version));
    if (!j.at("build").at("devUrl").get<std::string>().starts_with("http://"))
      return std::unexpected(std::string("development URL does not parse"));
    return c;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("application configuration is malformed: {}", e.what()));
  }
}

TextResult<AppManifest> build_app_manifest() {
  auto config = parse_app_config(kAppConfigText);
  if (!config) return std::unexpected(config.error());
  auto capability = Capability::parse(kCapabilityText);
  if (!capability) return std::unexpected(capability.error());
  AssetTable assets(embedded_assets(), embedded_script_hashes(), config->csp);
  return AppManifest{std::move(*config), std::move(*capability), std::move(assets)};
}

TextResult<AppManifest> build_app_manifest_on_large_stack() {
  struct Job {
    std::optional<TextResult<AppManifest>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result = build_app_manifest();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace orevani::shell
