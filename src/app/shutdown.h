#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_context.h"
#include "platform/window_host.h"

namespace orevani {

// The close button hides a window instead of destroying it.
void on_window_close_requested(platform::WindowHost& host, std::string_view label);

// The running application was started again: bring the main window forward.
void on_reopen(platform::WindowHost& host);

// One step of the exit: `run` on a thread of its own, given at most `limit`.
struct ShutdownStep {
  std::string name;
  Clock::Duration limit;
  std::function<void()> run;
  // Logged (Warn) when the step overruns; empty: a line naming the step.
  std::string overrun_text;
};

// Runs the steps one after another. A step that overruns its limit is logged and left to finish
// on its own, and the next step starts: an exit never hangs. Returns the names of the overrun steps.
std::vector<std::string> run_shutdown_steps(const std::vector<ShutdownStep>& steps, Clock& clock);

// Runs stop_server with a time limit; true when it finished in time. On the deadline the rest of
// the stop is abandoned (it goes on by itself until the process ends).
bool stop_local_server_with_timeout(const std::shared_ptr<LocalLlmServer>& server, Clock& clock,
                                    Clock::Duration limit = std::chrono::seconds(10));

// The application's exit, in order: the key listener (no new dictation), the coordinator (a
// running recording is stopped and handed over), the capture thread, the local server (10 s), the
// engine's watcher, then the runtime's pools, whose tasks may still use everything before.
std::vector<ShutdownStep> shutdown_steps(AppContext& ctx);

// The event loop is ending: runs shutdown_steps and logs the completion.
void on_exit(AppContext& ctx);

}  // namespace orevani
