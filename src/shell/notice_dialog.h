#pragma once

#include <string>

namespace orevani::shell {

// Shows a warning in a dialog of its own on the main thread and returns at once: nothing waits
// for it, and it stays until the user closes it. Callable from any thread. Under automation
// nobody is there to close it, so nothing is shown (the caller's log line carries the text).
void show_notice_dialog(const std::string& title, const std::string& text, bool automated);

}  // namespace orevani::shell
