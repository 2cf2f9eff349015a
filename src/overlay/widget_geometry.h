#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/window_host.h"

namespace orevani::overlay {

using Point = std::pair<std::int32_t, std::int32_t>;

// Truncates toward zero into 32 bits, saturating at both ends; not-a-number gives 0.
std::int32_t saturate_i32(double v);
std::int32_t saturate_i32(std::int64_t v);

// A monitor's area less a margin of 60 logical pixels on each side, in physical pixels. Kept in
// 64 bits so that a monitor at the edge of the coordinate space cannot wrap around.
struct SafeArea {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const SafeArea&, const SafeArea&) = default;
};
SafeArea safe_area(const platform::Monitor& m);

// A stored coordinate: an optional sign and ASCII digits, nothing else, within 32 bits.
std::optional<std::int32_t> parse_position(std::string_view text);

// Whether a saved position may be restored: inside some monitor's safe area, right and bottom edges excluded.
bool position_on_screen(std::span<const platform::Monitor> monitors, Point p);

// Centred for the widget's 200 logical pixels of width, top edge at 80 % of the height. The
// monitor's own position is not added.
Point default_position(const platform::Monitor& primary);

// The point moved into the safe area (edges included) of the first monitor holding it, or of the
// first monitor when none does. An empty list keeps the point.
Point clamp_position(std::span<const platform::Monitor> monitors, Point p);

}  // namespace orevani::overlay
