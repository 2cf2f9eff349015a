#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ipc/command.h"
#include "ipc/registry.h"

namespace orevani::ipc {

// Checks a JSON value against a descriptor; answers the value as the body will see it
// (records with every member present) or the reader's message.
std::expected<Json, std::string> decode_value(const TypeDesc& type, const Json& value);

// Runs commands by exact name for the windows. Inline commands answer before invoke returns;
// task commands answer from the async runtime; commands marked as waiting (task or inline) from
// `spawn_waiting` (`spawn` when none is given); and a body that defers its answer answers when
// its wait ends.
class Dispatcher {
 public:
  using Spawner = std::function<void(std::function<void()>)>;
  using SharedCheck = std::function<bool(std::string_view type)>;

  Dispatcher(AppContext& ctx, std::vector<CommandSpec> specs, Spawner spawn, SharedCheck has_shared,
             Spawner spawn_waiting = {});

  // False when no command has that name: the caller answers with not_found_text. An entry marked
  // not yet available answers its text.
  bool invoke(std::string_view name, const Json& args, Responder respond);

  // The widget's polled state reads (several calls a second): their bodies only read memory, so
  // they are answered on the calling thread whatever their kind, with no hop to a worker.
  static constexpr std::array<std::string_view, 2> kPolledCommands = {"get_recording_state",
                                                                      "is_cursor_over_widget_bar"};
  static bool is_polled(std::string_view name);
  // Runs a polled command here, before returning; false when `name` is not one.
  bool answer_polled(std::string_view name, const Json& args, const Responder& respond);

  static std::string not_found_text(std::string_view name);
  static std::string not_yet_available_text(std::string_view name);

 private:
  void run(const CommandSpec& entry, const Json& args, const Responder& respond);

  AppContext& ctx_;
  Spawner spawn_;
  Spawner spawn_waiting_;
  SharedCheck has_shared_;
  std::unordered_map<std::string, CommandSpec> entries_;
};

}  // namespace orevani::ipc
