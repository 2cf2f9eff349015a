#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "core/text.h"
#include "ipc/dispatcher.h"

namespace orevani::shell {

// A page's message larger than this (in UTF-16 code units as the page counts them) is refused
// unread: a dictionary import of 10,000 full-length lines stays well below it.
inline constexpr std::size_t kMaxMessageChars = std::size_t{64} << 20;

// Arguments nesting arrays and objects deeper than this are refused unread: no screen sends
// more than a few levels, and a tree many thousands deep would exhaust a thread's stack.
inline constexpr std::size_t kMaxNesting = 512;

// What the main thread takes out of a page's message before any decoding: only the parts that
// name the call, and the arguments as the page serialised them.
struct RawInvoke {
  std::optional<Json> id;                  // number or string; none: the message cannot be answered
  std::optional<std::string> cmd;
  std::optional<std::string> args_json;    // none with no `unreadable`: no arguments ({})
  std::optional<std::string> unreadable;   // why the arguments could not be taken out
  std::size_t declared_size = 0;           // the page's own count of the arguments' text
};

inline constexpr std::string_view kMissingCommandName = "invalid invoke message: missing command name";

struct DecodedInvoke {
  std::string cmd;
  std::expected<Json, std::string> args;  // the error is the answer to send
};

// Decodes off the main thread. Without an id (nothing to answer) it answers nullopt.
std::optional<DecodedInvoke> decode_invoke(RawInvoke raw);

// One answer as the page's bridge reads it: {"id", "ok"} or {"id", "error"}, as JSON text.
std::string reply_message(const Json& id, const ipc::CommandOutput& out);

// The script that hands one answer to the page's bridge.
std::string reply_script(const Json& id, const ipc::CommandOutput& out);

}  // namespace orevani::shell
