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

// What a body answers: the value (null for nothing) or the error text.
using CommandOutput = std::expected<Json, std::string>;
using Responder = std::function<void(CommandOutput)>;

// The decoded arguments of one call, in the order the command declares them, and the call's
// answer for a body that answers later.
class CommandArgs {
 public:
  explicit CommandArgs(std::vector<Json> values, Responder answer = {})
      : values_(std::move(values)), answer_(std::move(answer)) {}
  const Json& json(std::size_t i) const { return values_.at(i); }
  const std::string& text(std::size_t i) const { return values_.at(i).get_ref<const std::string&>(); }
  bool boolean(std::size_t i) const { return values_.at(i).get<bool>(); }
  std::uint64_t u64(std::size_t i) const { return values_.at(i).get<std::uint64_t>(); }
  std::int32_t i32(std::size_t i) const { return values_.at(i).get<std::int32_t>(); }
  std::vector<std::string> strings(std::size_t i) const { return values_.at(i).get<std::vector<std::string>>(); }

  // For a body that waits on the user (a dialog): takes the call's answer, so that the body
  // returns at once and answers when the wait ends, holding no thread meanwhile. What the body
  // then returns is not sent; the answer is sent once, from whichever thread calls it first.
  // The dispatcher always gives one.
  Responder defer() const {
    deferred_ = true;
    return answer_;
  }
  bool deferred() const { return deferred_; }

 private:
  std::vector<Json> values_;
  Responder answer_;
  // Set through the const view the body gets: taking the answer is not a change of the arguments.
  mutable bool deferred_ = false;
};

using CommandFn = CommandOutput (*)(AppContext&, const CommandArgs&);
using CommandBody = std::function<CommandOutput(AppContext&, const CommandArgs&)>;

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
