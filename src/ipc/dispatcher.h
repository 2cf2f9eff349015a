#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "ipc/registry.h"

namespace orevani {
struct AppContext;
}

namespace orevani::ipc {

// The decoded arguments of one call, in the order the command declares them.
class CommandArgs {
 public:
  explicit CommandArgs(std::vector<Json> values) : values_(std::move(values)) {}
  const Json& json(std::size_t i) const { return values_.at(i); }
  std::string text(std::size_t i) const { return values_.at(i).get<std::string>(); }
  bool boolean(std::size_t i) const { return values_.at(i).get<bool>(); }
  std::uint64_t u64(std::size_t i) const { return values_.at(i).get<std::uint64_t>(); }
  std::int32_t i32(std::size_t i) const { return values_.at(i).get<std::int32_t>(); }
  std::vector<std::string> strings(std::size_t i) const { return values_.at(i).get<std::vector<std::string>>(); }

 private:
  std::vector<Json> values_;
};

// What a body answers: the value (null for nothing) or the error text.
using CommandOutput = std::expected<Json, std::string>;
using CommandBody = std::function<CommandOutput(AppContext&, const CommandArgs&)>;
using Responder = std::function<void(CommandOutput)>;

// Checks a JSON value against a descriptor; answers the value as the body will see it
// (records with every member present) or the reader's message.
std::expected<Json, std::string> decode_value(const TypeDesc& type, const Json& value);

// Runs commands by exact name for the windows. Inline commands answer before invoke returns;
// task commands answer from the async runtime.
class Dispatcher {
 public:
  using Spawner = std::function<void(std::function<void()>)>;
  using SharedCheck = std::function<bool(std::string_view type)>;

  Dispatcher(AppContext& ctx, std::vector<CommandSpec> specs, Spawner spawn, SharedCheck has_shared);

  void bind(std::string_view name, CommandBody body);
  bool has_body(std::string_view name) const;

  // False when no command of that name can run here: the caller answers with not_found_text.
  bool invoke(std::string_view name, const Json& args, Responder respond);

  static std::string not_found_text(std::string_view name);

 private:
  struct Entry {
    CommandSpec desc;
    CommandBody body;
  };
  void run(const Entry& entry, const Json& args, const Responder& respond);

  AppContext& ctx_;
  Spawner spawn_;
  SharedCheck has_shared_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace orevani::ipc
