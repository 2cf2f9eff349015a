#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace spdlog::sinks {
class sink;
}

namespace orevani::log {

enum class Level { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

// Adds standard output and a size-rotated file in `log_dir` (40,000 bytes per file).
// Returns false when the file cannot be opened; standard output is used anyway.
bool init(const std::filesystem::path& log_dir, bool to_stdout = true);

// Removes every sink added by init (tests that call init undo it with this).
void detach_all();

// Formats "[target][LEVEL] message" and hands it to every sink; the sinks prefix the date and time.
void write(Level level, std::string_view target, std::string_view message);

template <typename... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}

// Hands every line to `sink` as well, formatted as the log file's lines, until remove_sink (a
// reader of the log, such as a test's capture).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace orevani::log
