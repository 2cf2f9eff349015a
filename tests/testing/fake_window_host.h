#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window_host.h"

namespace orevani::test {

// A window shell that records what was asked of it, with monitors, windows and failures set by the
// test. Menus it was given can be fired by id, as a click in the tray or the popup would.
class FakeWindowHost : public platform::WindowHost {
 public:
  TextResult<void> create_main_window() override {
    std::lock_guard lock(mutex_);
    calls.push_back("create_main_window");
    if (!fail_main.empty()) return std::unexpected(fail_main);
    windows.push_back("main");
    return {};
  }
  TextResult<void> create_widget_window() override {
    std::lock_guard lock(mutex_);
    calls.push_back("create_widget_window");
    if (!fail_widget.empty()) return std::unexpected(fail_widget);
    if (std::find(windows.begin(), windows.end(), "widget") == windows.end()) windows.push_back("widget");
    return {};
  }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return std::find(windows.begin(), windows.end(), label) != windows.end();
  }
  void show_main_window() override { record("show_main_window"); }
  void hide_main_window() override { record("hide_main_window"); }
  void hide_window(std::string_view label) override { record("hide_window " + std::string(label)); }
  TextResult<void> show_window(std::string_view label) override {
    return answer("show_window " + std::string(label), fail_show);
  }
  TextResult<void> move_window(std::string_view label, int x, int y) override {
    std::lock_guard lock(mutex_);
    calls.push_back("move_window " + std::string(label) + " " + std::to_string(x) + " " + std::to_string(y));
    if (!fail_move.empty()) return std::unexpected(fail_move);
    position = {x, y};
    return {};
  }
  TextResult<void> set_always_on_top(std::string_view label) override {
    return answer("set_always_on_top " + std::string(label), fail_on_top);
  }
  TextResult<std::vector<platform::Monitor>> monitors() override {
    std::lock_guard lock(mutex_);
    if (!fail_monitors.empty()) return std::unexpected(fail_monitors);
    return monitor_list;
  }
  TextResult<std::optional<platform::Monitor>> primary_monitor() override {
    std::lock_guard lock(mutex_);
    if (!fail_monitors.empty()) return std::unexpected(fail_monitors);
    return primary;
  }
  TextResult<void> init_tray() override {
    std::lock_guard lock(mutex_);
    calls.push_back("init_tray");
    if (!fail_tray.empty()) return std::unexpected(fail_tray);
    has_tray = true;
    return {};
  }
  TextResult<bool> set_tray_menu(const platform::Menu& menu, platform::MenuHandler on_item) override {
    std::lock_guard lock(mutex_);
    calls.push_back("set_tray_menu");
    if (!has_tray) return false;
    if (!fail_tray_menu.empty()) return std::unexpected(fail_tray_menu);
    tray_menus.push_back(menu);
    tray_handler = std::move(on_item);
    return true;
  }
  TextResult<void> popup_menu(std::string_view label, const platform::Menu& menu,
                              platform::MenuHandler on_item) override {
    std::lock_guard lock(mutex_);
    calls.push_back("popup_menu " + std::string(label));
    if (!fail_popup.empty()) return std::unexpected(fail_popup);
    popups.push_back(menu);
    popup_handler = std::move(on_item);
    return {};
  }
  void request_exit(int code) override { record("request_exit " + std::to_string(code)); }
  void set_activation_policy(platform::ActivationPolicy policy) override {
    record(policy == platform::ActivationPolicy::Accessory ? "policy accessory" : "policy regular");
  }
  TextResult<std::filesystem::path> resource_path(std::string_view relative) override {
    if (!fail_resource.empty()) return std::unexpected(fail_resource);
    return std::filesystem::path("/opt/orevani") / relative;
  }

  // --- for the test ---
  // Chooses a row of the tray's current menu (or the last popup), as the shell would on the main thread.
  void click_tray(const std::string& id) {
    platform::MenuHandler h;
    {
      std::lock_guard lock(mutex_);
      h = tray_handler;
    }
    if (h) h(id);
  }
  void click_popup(const std::string& id) {
    platform::MenuHandler h;
    {
      std::lock_guard lock(mutex_);
      h = popup_handler;
    }
    if (h) h(id);
  }
  std::vector<std::string> calls_snapshot() const {
    std::lock_guard lock(mutex_);
    return calls;
  }
  std::size_t tray_menu_count() const {
    std::lock_guard lock(mutex_);
    return tray_menus.size();
  }
  platform::Menu last_tray_menu() const {
    std::lock_guard lock(mutex_);
    return tray_menus.empty() ? platform::Menu{} : tray_menus.back();
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls.clear();
  }

  std::vector<std::string> calls;
  std::vector<std::string> windows;
  std::vector<platform::Monitor> monitor_list;
  std::optional<platform::Monitor> primary;
  std::optional<std::pair<int, int>> position;  // where the last successful move went
  bool has_tray = false;
  std::vector<platform::Menu> tray_menus, popups;
  platform::MenuHandler tray_handler, popup_handler;
  std::string fail_main, fail_widget, fail_tray, fail_resource, fail_show, fail_move, fail_on_top, fail_monitors,
      fail_tray_menu, fail_popup;

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
  }
  TextResult<void> answer(std::string call, const std::string& failure) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
    if (!failure.empty()) return std::unexpected(failure);
    return {};
  }
  mutable std::mutex mutex_;
};

}  // namespace orevani::test
