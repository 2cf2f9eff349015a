#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/text.h"

namespace orevani {
struct AppContext;
}

namespace orevani::ipc {

// The decoded arguments of one call, in the order the command declares them.
class CommandArgs {
 public:
  explicit CommandArgs(std::vector<Json> values) : values_(std::move(values)) {}
  const Json& json(std::size_t i) const { return values_.at(i); }
  const std::string& text(std::size_t i) const { return values_.at(i).get_ref<const std::string&>(); }
  bool boolean(std::size_t i) const { return values_.at(i).get<bool>(); }
  std::uint64_t u64(std::size_t i) const { return values_.at(i).get<std::uint64_t>(); }
  std::int32_t i32(std::size_t i) const { return values_.at(i).get<std::int32_t>(); }
  std::vector<std::string> strings(std::size_t i) const { return values_.at(i).get<std::vector<std::string>>(); }

 private:
  std::vector<Json> values_;
};

// What a body answers: the value (null for nothing) or the error text.
using CommandOutput = std::expected<Json, std::string>;
using CommandFn = CommandOutput (*)(AppContext&, const CommandArgs&);
using CommandBody = std::function<CommandOutput(AppContext&, const CommandArgs&)>;
using Responder = std::function<void(CommandOutput)>;

// The mark of a registry entry whose body does not exist yet: calling it answers a clear text.
struct NotYetAvailable {};
inline constexpr NotYetAvailable not_yet_available{};

// What a registry entry runs: its body, or the mark that it is not yet available. Every entry
// names one of the two; there is no default.
struct Runs {
  Runs(CommandFn fn) : body(fn) {}  // NOLINT: an entry names its body directly
  Runs(NotYetAvailable) : not_yet(true) {}  // NOLINT
  CommandBody body;
  bool not_yet = false;
};

}  // namespace orevani::ipc
