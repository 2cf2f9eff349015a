#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foreground_window.h"

namespace orevani {

// Words joined by single spaces; longer than 300 bytes becomes the first whole characters within
// 297 bytes followed by "...".
std::string clean_window_title(std::string_view text);

// The names (as /proc/PID/comm gives them, the same names the category matching sees) of the
// user's running programs: processes under `proc_root` owned by `uid`, kernel threads left out,
// sorted and without repeats.
std::vector<std::string> running_process_names(const std::filesystem::path& proc_root, uid_t uid);

// Whether a process name is one of the web browsers for Linux we know.
bool is_browser_process(std::string_view process_name);

// The titles of the browsers' windows, topmost first, cleaned as the category matching cleans
// them, without empty titles or repeats.
std::vector<std::string> browser_window_titles(const std::vector<platform::DesktopWindow>& windows);

}  // namespace orevani
