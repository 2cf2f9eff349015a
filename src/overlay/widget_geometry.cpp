#include "overlay/widget_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace orevani::overlay {

namespace {
constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
}  // namespace

std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(kMax)) return static_cast<std::int32_t>(kMax);
  if (v <= static_cast<double>(kMin)) return static_cast<std::int32_t>(kMin);
  return static_cast<std::int32_t>(v);
}

std::int32_t saturate_i32(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, kMin, kMax)); }

SafeArea safe_area(const platform::Monitor& m) {
  const std::int64_t margin = saturate_i32(m.scale_factor * 60.0);
  const auto safe = [margin](std::uint32_t size) {
    const std::int64_t s = static_cast<std::int64_t>(size) - 2 * margin;
    return s < 2 ? std::int64_t{1} : s;
  };
  SafeArea a;
  a.left = static_cast<std::int64_t>(m.x) + margin;
  a.top = static_cast<std::int64_t>(m.y) + margin;
  a.right = a.left + safe(m.width);
  a.bottom = a.top + safe(m.height);
  return a;
}

std::optional<std::int32_t> parse_position(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (magnitude > static_cast<std::uint64_t>(negative ? -kMin : kMax)) return std::nullopt;
  const auto m = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -m : m);
}

bool position_on_screen(std::span<const platform::Monitor> monitors, Point p) {
  for (const auto& m : monitors) {
    const SafeArea a = safe_area(m);
    if (a.left <= p.first && p.first < a.right && a.top <= p.second && p.second < a.bottom) return true;
  }
  return false;
}

Point default_position(const platform::Monitor& primary) {
  const double s = primary.scale_factor;
  return {saturate_i32(0.5 * primary.width + 0.5 * (-200.0 * s)), saturate_i32(0.8 * primary.height)};
}

Point clamp_position(std::span<const platform::Monitor> monitors, Point p) {
  if (monitors.empty()) return p;
  const platform::Monitor* chosen = &monitors.front();
  for (const auto& m : monitors) {
    const std::int64_t x = p.first, y = p.second;
    if (m.x <= x && x < static_cast<std::int64_t>(m.x) + m.width && m.y <= y &&
        y < static_cast<std::int64_t>(m.y) + m.height) {
      chosen = &m;
      break;
    }
  }
  const SafeArea a = safe_area(*chosen);
  return {saturate_i32(std::clamp<std::int64_t>(p.first, a.left, a.right)),
          saturate_i32(std::clamp<std::int64_t>(p.second, a.top, a.bottom))};
}

}  // namespace orevani::overlay
