#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_host.h"

namespace orevani::platform {

// Records what was asked of it; for tests.
class RecordingWindowHost final : public WindowHost {
 public:
  TextResult<void> create_main_window() override {
    calls.push_back("create_main_window");
    if (!fail_main.empty()) return std::unexpected(fail_main);
    windows.push_back("main");
    return {};
  }
  TextResult<void> create_widget_window() override {
    calls.push_back("create_widget_window");
    if (!fail_widget.empty()) return std::unexpected(fail_widget);
    if (!has_window("widget")) windows.push_back("widget");
    return {};
  }
  bool has_window(std::string_view label) const override {
    for (const auto& w : windows)
      if (w == label) return true;
    return false;
  }
  void show_main_window() override { calls.push_back("show_main_window"); }
  void hide_main_window() override { calls.push_back("hide_main_window"); }
  void hide_window(std::string_view label) override { calls.push_back("hide_window " + std::string(label)); }
  void show_widget_window(std::optional<int> x, std::optional<int> y) override {
    calls.push_back("show_widget_window");
    widget_position = {x, y};
  }
  TextResult<void> init_tray() override {
    calls.push_back("init_tray");
    if (!fail_tray.empty()) return std::unexpected(fail_tray);
    return {};
  }
  void set_activation_policy(ActivationPolicy policy) override {
    calls.push_back(policy == ActivationPolicy::Accessory ? "policy accessory" : "policy regular");
  }
  TextResult<std::filesystem::path> resource_path(std::string_view relative) override {
    if (!fail_resource.empty()) return std::unexpected(fail_resource);
    return std::filesystem::path("/opt/orevani") / relative;
  }

  std::vector<std::string> calls;
  std::vector<std::string> windows;
  std::pair<std::optional<int>, std::optional<int>> widget_position;
  std::string fail_main, fail_widget, fail_tray, fail_resource;
};

}  // namespace orevani::platform
