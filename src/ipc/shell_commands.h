#pragma once

#include <string>
#include <vector>

// The shell's own commands a page may invoke as "plugin:<group>|<command>": one list. The shell's
// table (shell/shell_commands.cpp) has one handler per entry, named <group>_<command>, so an entry
// without a handler does not build; the front end's bindings list the same names (gen_bindings).
#define OREVANI_SHELL_COMMANDS(X)       \
  X(event, emit)                        \
  X(event, emit_to)                     \
  X(event, listen)                      \
  X(event, unlisten)                    \
  X(window, outer_position)             \
  X(window, inner_size)                 \
  X(window, outer_size)                 \
  X(window, scale_factor)               \
  X(window, is_visible)                 \
  X(window, title)                      \
  X(window, set_size)                   \
  X(window, set_position)               \
  X(window, set_ignore_cursor_events)   \
  X(window, start_dragging)             \
  X(opener, open_url)

namespace orevani::ipc {

// "plugin:<group>|<command>" of every entry, in the list's order.
std::vector<std::string> shell_command_names();

}  // namespace orevani::ipc
