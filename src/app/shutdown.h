#pragma once

#include <chrono>
#include <string_view>

#include "commands/app_context.h"
#include "platform/window_host.h"

namespace orevani {

// The close button hides a window instead of destroying it.
void on_window_close_requested(platform::WindowHost& host, std::string_view label);

// The running application was started again: bring the main window forward.
void on_reopen(platform::WindowHost& host);

// Runs stop_server with a time limit; true when it finished in time. On the deadline the rest of
// the stop is abandoned (it goes on by itself until the process ends).
bool stop_local_server_with_timeout(const std::shared_ptr<LocalServer>& server, Clock& clock,
                                    Clock::Duration limit = std::chrono::seconds(10));

// The event loop is ending: stop the local server (at most 10 s) and log the completion.
void on_exit(AppContext& ctx);

}  // namespace orevani
