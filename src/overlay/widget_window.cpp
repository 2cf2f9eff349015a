#include "overlay/widget_window.h"

#include <string>

#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"
#include "models/settings.h"
#include "services/settings_service.h"

namespace orevani::overlay {

namespace {
constexpr std::string_view kTarget = log_target::kOverlay;
}  // namespace

Choice<WidgetPreset> read_widget_display_preset(db::Connection& conn) {
  return settings::read_setting(conn, &Settings::widget_display_preset);
}

std::optional<Point> read_widget_position(db::Connection& conn) {
  auto x = settings::get_setting_value(conn, "widget_position_x");
  auto y = settings::get_setting_value(conn, "widget_position_y");
  if (!x || !*x || !y || !*y) return std::nullopt;
  auto px = parse_position(**x);
  auto py = parse_position(**y);
  if (!px || !py) return std::nullopt;
  return Point{*px, *py};
}

WidgetWindow::WidgetWindow(db::Database& database, platform::WindowHost& host, Spawner spawn)
    : database_(database), host_(host), spawn_(std::move(spawn)) {}

void WidgetWindow::show() {
  if (!host_.has_window(kWidgetLabel)) {
    log::warn(kTarget, "ウィジェットウィンドウが見つかりません");
    return;
  }
  std::optional<Point> saved;
  {
    auto guard = database_.lock();
    saved = read_widget_position(guard.conn());
  }
  bool placed = false;
  if (saved) {
    auto monitors = host_.monitors();
    if (monitors && position_on_screen(*monitors, *saved)) {
      if (auto moved = host_.move_window(kWidgetLabel, saved->first, saved->second)) {
        log::debug(kTarget, "ウィジェット位置を復元: ({}, {})", saved->first, saved->second);
        placed = true;
      } else {
        log::warn(kTarget, "ウィジェット位置の復元に失敗: {}", moved.error());
      }
    } else {
      log::info(kTarget, "保存されたウィジェット位置 ({}, {}) が画面外のためリセットします", saved->first, saved->second);
    }
  }
  if (!placed) {
    auto primary = host_.primary_monitor();
    if (primary && *primary) {
      const Point p = default_position(**primary);
      (void)host_.move_window(kWidgetLabel, p.first, p.second);
      log::info(kTarget, "ウィジェットをデフォルト位置に配置: ({}, {})", p.first, p.second);
    }
  }
  if (auto r = host_.set_always_on_top(kWidgetLabel); !r) log::warn(kTarget, "ウィジェットの最前面設定に失敗: {}", r.error());
  if (auto r = host_.show_window(kWidgetLabel); !r) log::error(kTarget, "ウィジェットの表示に失敗: {}", r.error());
}

void WidgetWindow::hide() {
  if (host_.has_window(kWidgetLabel)) host_.hide_window(kWidgetLabel);
}

void WidgetWindow::save_position(std::int32_t x, std::int32_t y) {
  Point p{x, y};
  if (host_.has_window(kWidgetLabel)) {
    if (auto monitors = host_.monitors(); monitors) p = clamp_position(*monitors, p);
  }
  if (p != Point{x, y} && host_.has_window(kWidgetLabel)) (void)host_.move_window(kWidgetLabel, p.first, p.second);
  spawn_([this, p] { store_position(p.first, p.second); });
}

void WidgetWindow::store_position(std::int32_t x, std::int32_t y) {
  auto guard = database_.lock();
  if (auto r = settings::save_setting(guard.conn(), "widget_position_x", std::to_string(x)); !r)
    log::error(kTarget, "ウィジェットX位置の保存に失敗: {}", r.error());
  if (auto r = settings::save_setting(guard.conn(), "widget_position_y", std::to_string(y)); !r)
    log::error(kTarget, "ウィジェットY位置の保存に失敗: {}", r.error());
}

}  // namespace orevani::overlay
