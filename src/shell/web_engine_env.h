#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orevani::shell {

struct EnvSetting {
  std::string name;
  std::string value;
};

// What the web engine is told through its environment before GTK and WebKit start (the web
// process inherits it). `dri_dir` is where the render nodes are (/dev/dri).
std::vector<EnvSetting> web_engine_environment(const std::filesystem::path& dri_dir);

// Sets each of them unless the user has already set it.
void apply_web_engine_environment();

// The names apply_web_engine_environment() set itself: programs started for the user (the
// browser) are given the environment without them.
std::vector<std::string> web_engine_variables_set();

}  // namespace orevani::shell
