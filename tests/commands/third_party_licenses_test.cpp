#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/test_app.h"

namespace orevani {
namespace {

using ByLicence = std::map<std::string, std::set<std::string>>;

// The npm section of the built-in list: "### licence" followed by a comma-separated line of names.
ByLicence npm_section(const std::string& text) {
  ByLicence out;
  std::istringstream in(text.substr(text.find("## npm")));
  std::string line, licence;
  std::getline(in, line);
  while (std::getline(in, line) && !line.starts_with("## ")) {
    if (line.starts_with("### ")) {
      licence = line.substr(4);
    } else if (!licence.empty() && !line.empty() && line != "---") {
      std::istringstream names(line);
      for (std::string n; std::getline(names, n, ',');) out[licence].insert(n.substr(n.find_first_not_of(' ')));
    }
  }
  return out;
}

// The packages the front end ships: the lockfile's packages that are not development-only.
ByLicence shipped_npm_packages() {
  std::ifstream in(std::string(OREVANI_SOURCE_DIR) + "/frontend/package-lock.json");
  const Json lock = Json::parse(in);
  ByLicence out;
  for (const auto& [key, pkg] : lock.at("packages").items()) {
    if (key.empty() || pkg.value("dev", false) || pkg.value("devOptional", false)) continue;
    const auto at = key.rfind("node_modules/");
    out[pkg.value("license", "UNKNOWN")].insert(key.substr(at + std::string("node_modules/").size()));
  }
  return out;
}

TEST(ThirdPartyLicences, TheNpmSectionMatchesThePackagesTheFrontEndShips) {
  test::TestApp app;
  const auto text = app.call("get_third_party_licenses")->get<std::string>();
  // Regenerate with scripts/third-party-licenses.mjs when this fails after a dependency change.
  EXPECT_EQ(npm_section(text), shipped_npm_packages());
  for (const char* part : {"libwebkit2gtk-4.1-0", "ONNX Runtime", "sherpa-onnx", "whisper.cpp", "react"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace orevani
