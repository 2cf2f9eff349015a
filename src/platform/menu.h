#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orevani::platform {

enum class MenuItemKind { Plain, Check, Submenu, Separator };

// One row of a native menu as the shell shows it. Separators and submenus carry no id; every
// row is enabled and has no keyboard shortcut.
struct MenuItem {
  std::string id;
  MenuItemKind kind = MenuItemKind::Plain;
  std::string label;
  bool checked = false;
  std::vector<MenuItem> children;  // submenu rows
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

using Menu = std::vector<MenuItem>;

// Receives the id of the chosen row, on the main thread.
using MenuHandler = std::function<void(const std::string& id)>;

}  // namespace orevani::platform
