#include "ipc/shell_commands.h"

namespace orevani::ipc {

std::vector<std::string> shell_command_names() {
  return {
#define OREVANI_SHELL_COMMAND_NAME(group, command) "plugin:" #group "|" #command,
      OREVANI_SHELL_COMMANDS(OREVANI_SHELL_COMMAND_NAME)
#undef OREVANI_SHELL_COMMAND_NAME
  };
}

}  // namespace orevani::ipc
