#pragma once

#include <optional>
#include <string>

#include "cloud/cloud.h"
#include "speech/speech.h"
#include "local_llm/local_llm.h"

namespace orevani {

// The updater's manifest address and public key in place of the built-in ones (a test's server).
struct UpdateOverrides {
  std::optional<std::string> url;
  std::optional<std::string> pubkey;
};

// Each feature's configuration, built once at start by the environment reading (app/environment.h);
// a test builds its own.
struct FeatureConfig {
  // Test automation: WebDriver sessions may attach, and the overrides kept for tests apply.
  bool automation = false;
  cloud::Config cloud;
  LocalLlmConfig local_llm;
  ModelDownloadSettings models;
  UpdateOverrides updates;
};

}  // namespace orevani
