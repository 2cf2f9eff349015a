#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commands/feature_config.h"

namespace orevani {

// The process environment's value of a variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The one reading of the environment: every feature's configuration with the overrides tests set
// (outside addresses, release and model digests, the updater's server), read once at start and
// handed down. An empty value counts as not set. The model digests and the updater's server are
// taken only under test automation (OREVANI_WEBDRIVER=1), so a user's environment cannot weaken
// what is checked.
FeatureConfig read_environment(const EnvironmentLookup& lookup);
FeatureConfig read_environment();

}  // namespace orevani
