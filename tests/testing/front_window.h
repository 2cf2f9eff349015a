#pragma once

#include <algorithm>
#include <string_view>

#include "platform/foreground_window.h"

namespace orevani::test {

// True once the window of `process` titled `title` is in front and the window manager lists it.
// The title alone says less: the X server may give a new window the id of a window that was in
// front and has just gone, and the new window carries its title before it has its process id or
// the window manager has taken it in.
inline bool in_front(platform::ForegroundWindow& fg, std::string_view title, std::string_view process) {
  if (fg.window_title() != title || fg.process_name() != process) return false;
  const auto listed = fg.windows();
  return std::ranges::any_of(listed, [&](const platform::DesktopWindow& w) {
    return w.title == title && w.process_name == process;
  });
}

}  // namespace orevani::test
