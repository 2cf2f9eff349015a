#include "dictation/dictation.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"
#include "db/format_category_repository.h"
#include "support/process_list.h"

namespace orevani {
namespace {

constexpr std::string_view kTarget = log_target::kCoordinator;

}  // namespace

std::string choose_category(std::string_view process_name, std::string_view window_title,
                            const std::vector<CategoryMatchRule>& rules) {
  if (process_name.empty() || process_name == "unknown") return {};
  const std::string name = to_lower(process_name);
  const CategoryMatchRule* chosen = nullptr;
  for (const auto& rule : rules) {
    if (!rule.enabled) continue;
    for (const auto& pattern : rule.process_patterns) {
      if (name.find(to_lower(pattern)) != std::string::npos) {
        chosen = &rule;
        break;
      }
    }
    if (chosen) break;
  }
  if (!chosen) return {};
  if (chosen->id == "browser" && !window_title.empty()) {
    const std::string title = to_lower(window_title);
    for (const auto& rule : rules) {
      if (rule.id == "browser" || !rule.enabled) continue;
      for (const auto& keyword : rule.browser_keywords)
        if (title.find(to_lower(keyword)) != std::string::npos) return rule.id;
    }
  }
  return chosen->id;
}

TextResult<std::vector<CategoryMatchRule>> load_category_rules(db::Connection& conn) {
  auto categories = db::load_format_categories(conn);
  if (!categories) return std::unexpected(categories.error());
  std::vector<CategoryMatchRule> out;
  out.reserve(categories->size());
  for (auto& c : *categories)
    out.push_back({std::move(c.id), c.enabled, std::move(c.process_patterns), std::move(c.browser_keywords)});
  return out;
}

ForegroundSnapshot query_foreground(const std::shared_ptr<platform::ForegroundWindow>& fg, Clock& clock,
                                    Clock::Duration limit, Runtime* runtime) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> name;
    std::optional<std::string> title;
  };
  auto shared = std::make_shared<Shared>();
  if (!fg) return {"unknown", "", false};
  // A query that never returns holds one blocking worker and this small state, nothing else.
  auto query = [shared, fg] {
    auto name = fg->process_name();
    auto title = fg->window_title();
    std::lock_guard lock(shared->mutex);
    shared->name = std::move(name);
    shared->title = std::move(title);
    shared->done = true;
    shared->cv.notify_all();
  };
  if (runtime) runtime->spawn_blocking(std::move(query));
  else query();
  std::unique_lock lock(shared->mutex);
  if (!clock.wait_for(lock, shared->cv, limit, [&] { return shared->done; })) {
    log::warn(kTarget, "前面アプリの取得がタイムアウトしました ({}ms)", limit.count());
    return {"unknown", "", true};
  }
  return {clean_window_title(trim(shared->name.value_or("unknown"))),
          clean_window_title(trim(shared->title.value_or(""))), false};
}

}  // namespace orevani
