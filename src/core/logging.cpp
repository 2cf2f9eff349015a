#include "core/logging.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace orevani::log {
namespace {

constexpr std::size_t kMaxFileBytes = 40'000;
constexpr std::size_t kMaxFiles = 5;
constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S]%v";

struct State {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::logger> logger;
  State() {
    logger = std::make_shared<spdlog::logger>("orevani", dist);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
  }
};

// Never destroyed: threads still running while the process exits may log to the end.
State& state() {
  static State* s = new State;
  return *s;
}

}  // namespace

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
  state().dist->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { state().dist->remove_sink(sink); }

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

bool init(const std::filesystem::path& log_dir, bool to_stdout) {
  if (to_stdout) add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  try {
    std::filesystem::create_directories(log_dir);
    add_sink(std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_dir / "orevani.log").string(),
                                                                     kMaxFileBytes, kMaxFiles));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void detach_all() { state().dist->set_sinks({}); }

void write(Level level, std::string_view target, std::string_view message) {
  static constexpr spdlog::level::level_enum kLevels[] = {spdlog::level::err, spdlog::level::warn, spdlog::level::info,
                                                           spdlog::level::debug, spdlog::level::trace};
  state().logger->log(kLevels[static_cast<int>(level)], "[{}][{}] {}", target, level_name(level), message);
}

}  // namespace orevani::log
