#include "platform/linux/xdg_autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/paths.h"

namespace orevani::platform {

XdgAutostart::XdgAutostart(std::filesystem::path config_dir, std::filesystem::path executable)
    : config_dir_(std::move(config_dir)), executable_(std::move(executable)) {}

std::filesystem::path XdgAutostart::entry_path() const {
  std::filesystem::path base = config_dir_;
  if (base.empty()) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) base = xdg;
    else base = std::filesystem::path(home ? home : "/") / ".config";
  }
  return base / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

std::string desktop_exec_quote(const std::string& arg) {
  // Desktop entries treat these as reserved; inside double quotes ", `, $ and \ take a backslash.
  if (arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string::npos && !arg.empty()) return arg;
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

TextResult<void> XdgAutostart::enable() {
  std::error_code ec;
  std::filesystem::path exe = executable_;
  if (exe.empty()) exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("実行ファイルのパスを取得できません: " + ec.message());
  const auto path = entry_path();
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(path.parent_path().string() + ": " + ec.message());
  const auto tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Orevani\n"
        << "Exec=" << desktop_exec_quote(exe.string()) << " --autostarted\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    if (!out) return std::unexpected(tmp + ": 書き込みに失敗しました");
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) return std::unexpected(path.string() + ": " + ec.message());
  return {};
}

TextResult<void> XdgAutostart::disable() {
  std::error_code ec;
  std::filesystem::remove(entry_path(), ec);
  if (ec) return std::unexpected(entry_path().string() + ": " + ec.message());
  return {};
}

TextResult<bool> XdgAutostart::is_enabled() {
  std::error_code ec;
  const bool exists = std::filesystem::exists(entry_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return exists;
}

}  // namespace orevani::platform
