#pragma once

#include <string>

#include "core/app_error.h"
#include "core/text.h"
#include "shell/assets.h"
#include "shell/capability.h"

namespace orevani::shell {

// The configuration built into the executable.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string csp;
  Json updater;  // endpoints and pubkey
  std::string package_description;
};

TextResult<AppConfig> parse_app_config(std::string_view json_text);

// Everything the shell is built from: configuration, window capability, embedded pages.
struct AppManifest {
  AppConfig config;
  Capability capability;
  AssetTable assets;
};

// Builds the manifest of this executable from what was embedded at build time.
TextResult<AppManifest> build_app_manifest();
// The same, on a thread of its own with an 8 MiB stack; the caller waits for it.
TextResult<AppManifest> build_app_manifest_on_large_stack();

}  // namespace orevani::shell
