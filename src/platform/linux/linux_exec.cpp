#include "platform/linux/linux_exec.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orevani::platform {

std::string LinuxExec::exec(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return std::generic_category().message(errno);
}

}  // namespace orevani::platform
