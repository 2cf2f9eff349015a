#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "db/sqlite.h"
#include "platform/foreground_window.h"

namespace orevani {

// The frontmost application when a recording started (formatting on), carried to the processing task:
// the pipeline reads the category, the output step the process name.
struct DetectedContext {
  std::string process_name;  // "unknown" when the query could not run; empty when it found nothing
  std::string window_title;
  std::string category_id;  // empty when no category was chosen

  bool operator==(const DetectedContext&) const = default;
};

// What the category choice needs of a format category, in list order.
struct CategoryMatchRule {
  std::string id;
  bool enabled = true;
  std::vector<std::string> process_patterns;
  std::vector<std::string> browser_keywords;
};

// Words joined by single spaces; longer than 300 bytes becomes the first whole characters within
// 297 bytes followed by "...".
std::string clean_window_title(std::string_view text);

// The category for a process and window title: first enabled category whose process pattern is a
// substring of the name (case-insensitive); the browser category gives way to the first enabled
// other category whose browser keyword occurs in the title. Empty when none.
std::string choose_category(std::string_view process_name, std::string_view window_title,
                            const std::vector<CategoryMatchRule>& rules);

// The format categories' matching fields by sort_order; the error is the database's text.
TextResult<std::vector<CategoryMatchRule>> load_category_rules(db::Connection& conn);

struct ForegroundSnapshot {
  std::string process_name;
  std::string window_title;
  bool timed_out = false;
};

// Queries the frontmost process name and window title (both cleaned) on the runtime's blocking
// pool and waits at most `limit`: a hung query must not hold up the recording. On time-out the
// name is "unknown". Without a runtime the query runs on the caller's thread.
ForegroundSnapshot query_foreground(const std::shared_ptr<platform::ForegroundWindow>& fg, Clock& clock,
                                    Clock::Duration limit, Runtime* runtime);

}  // namespace orevani
