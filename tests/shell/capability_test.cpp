#include "shell/capability.h"

#include <gtest/gtest.h>

#include "updates/internal/minisign.h"

#include "shell/app_manifest.h"

namespace orevani::shell {
namespace {

const AppManifest& manifest() {
  static const AppManifest m = [] {
    auto r = build_app_manifest();
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
  }();
  return m;
}

TEST(Capability, GrantsTheListedShellCommandsToBothWindowsOnly) {
  const Capability& cap = manifest().capability;
  EXPECT_EQ(cap.granted_count(), 122u);
  struct Case {
    std::string command;
    std::string label;
    bool allowed;
  } cases[] = {
      {"plugin:window|set_size", "main", true},
      {"plugin:window|set_size", "widget", true},
      {"plugin:window|set_size", "other", false},
      {"plugin:window|outer_position", "widget", true},
      {"plugin:window|start_dragging", "widget", true},
      {"plugin:window|set_ignore_cursor_events", "main", true},
      {"plugin:window|close", "main", false},
      {"plugin:window|hide", "widget", false},
      {"plugin:window|show", "main", false},
      {"plugin:window|create", "main", false},
      {"plugin:log|log", "main", false},
      {"plugin:process|restart", "main", true},
      {"plugin:process|exit", "main", false},
      {"plugin:global-shortcut|register", "widget", true},
      {"plugin:global-shortcut|register_all", "widget", false},
      {"plugin:opener|open_url", "main", true},
      {"plugin:opener|open_path", "main", false},
      {"plugin:event|emit", "widget", true},
      {"get_settings", "anything", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.label);
    auto r = cap.check(c.command, c.label, true);
    EXPECT_EQ(r.has_value(), c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(r.error(), "Command " + c.command + " not allowed by ACL");
    }
  }
}

TEST(Capability, RefusesPagesThatAreNotTheApplicationsOwn) {
  auto r = manifest().capability.check("plugin:window|set_size", "main", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Command plugin:window|set_size not allowed by ACL");
}

TEST(Capability, OpenerAdmitsWebMailAndPhoneLinksOnly) {
  const Capability& cap = manifest().capability;
  for (const char* url : {"https://example.com/a?b=c", "http://x", "mailto:someone@example.com", "tel:+81"})
    EXPECT_TRUE(cap.url_allowed(url)) << url;
  for (const char* url : {"file:///etc/passwd", "orevani://localhost/", "javascript:alert(1)", "ftp://x", "/tmp/x", ""})
    EXPECT_FALSE(cap.url_allowed(url)) << url;
}

// What a page sent is quoted back whole when short and cut to 200 characters and "…" when huge.
TEST(Capability, RefusalsQuoteWhatThePageSentCut) {
  const std::string huge(100'000, 'x');
  const std::string cut = std::string(200, 'x') + "…";
  struct Case {
    std::string (*text)(std::string_view);
    std::string sent, answer;
  } cases[] = {
      {acl_refusal_text, "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {acl_refusal_text, huge, "Command " + cut + " not allowed by ACL"},
      {url_refusal_text, "file:///etc/passwd", "Not allowed to open url file:///etc/passwd"},
      {url_refusal_text, huge, "Not allowed to open url " + cut},
      {window_not_found_text, "settings", "window not found: settings"},
      {window_not_found_text, huge, "window not found: " + cut},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text(c.sent), c.answer);
  auto refused = manifest().capability.check("plugin:" + huge, "main", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:" + std::string(193, 'x') + "… not allowed by ACL");
}

TEST(GlobMatch, StarMatchesAnyRun) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("https://*", "https://"));
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
}

TEST(AppConfig, CarriesTheApplicationsIdentityAndPolicy) {
  const AppConfig& c = manifest().config;
  EXPECT_EQ(c.product_name, "Orevani");
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, "com.Orevani.app");
  EXPECT_TRUE(c.csp.starts_with("default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self' https://"));
  ASSERT_EQ(c.updater["endpoints"].size(), 1u);
  EXPECT_TRUE(c.updater["endpoints"][0].get<std::string>().ends_with("/latest.json"));
  EXPECT_EQ(c.updater["pubkey"].get<std::string>().size(), 152u);
  auto key = minisign::parse_public_key(c.updater["pubkey"].get<std::string>());
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(c.package_description, "Voice input to text - Desktop application");
}

TEST(AppConfig, TheBuiltVersionIsTheManifestsVersion) {
  // get_app_version answers the compiled-in version: it must be the manifest's, whatever it says.
  EXPECT_EQ(manifest().config.version, OREVANI_VERSION);
}

TEST(AppConfig, RejectsAVersionThatIsNotSemantic) {
  std::string text = R"({"productName":"Orevani","version":"1.0","identifier":"x","build":{"devUrl":"http://localhost:1420/"},
    "app":{"security":{"csp":"default-src 'self'"}},"plugins":{"updater":{}},"package":{"description":"d"}})";
  EXPECT_FALSE(parse_app_config(text));
}

}  // namespace
}  // namespace orevani::shell
