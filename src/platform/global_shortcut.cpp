#include "platform/global_shortcut.h"

namespace orevani::platform {

namespace {

bool is_key_text(std::string_view k) {
  if (k == "Space" || k == "Enter" || k == "Escape" || k == "Tab") return true;
  if (k.size() == 1 && ((k[0] >= '0' && k[0] <= '9') || (k[0] >= 'A' && k[0] <= 'Z'))) return true;
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'F') {
    int n = 0;
    for (char c : k.substr(1)) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return k[1] != '0' && n >= 1 && n <= 12;
  }
  return false;
}

}  // namespace

TextResult<ShortcutSpec> parse_shortcut_text(std::string_view text) {
  ShortcutSpec desc;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto m = parts[i];
    if (m == "Alt") desc.modifiers |= ShortcutSpec::Alt;
    else if (m == "Ctrl" || m == "Control") desc.modifiers |= ShortcutSpec::Ctrl;
    else if (m == "Super" || m == "Meta" || m == "Cmd") desc.modifiers |= ShortcutSpec::Super;
    else if (m == "Shift") desc.modifiers |= ShortcutSpec::Shift;
    else return std::unexpected("unknown modifier: " + std::string(m));
  }
  if (!is_key_text(parts.back())) return std::unexpected("unknown key: " + std::string(parts.back()));
  desc.key = std::string(parts.back());
  return desc;
}

}  // namespace orevani::platform
