#include "overlay/widget_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orevani::overlay {
namespace {

using platform::Monitor;

const Monitor kFullHd{0, 0, 1920, 1080, 1.0};

TEST(WidgetGeometry, DefaultPositionCentresOnThePrimaryAtEightyPercent) {
  EXPECT_EQ(default_position({0, 0, 2880, 1800, 2.0}), (Point{1240, 1440}));
  EXPECT_EQ(default_position(kFullHd), (Point{860, 864}));
  // The monitor's own place is not added.
  EXPECT_EQ(default_position({1920, 300, 1920, 1080, 1.0}), (Point{860, 864}));
}

TEST(WidgetGeometry, FloatToIntSaturatesAndNanIsZero) {
  EXPECT_EQ(saturate_i32(std::nan("")), 0);
  EXPECT_EQ(saturate_i32(1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturate_i32(-1e300), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturate_i32(-1.9), -1);
  EXPECT_EQ(default_position({0, 0, 1920, 1080, std::nan("")}), (Point{0, 864}));
  // A huge scale factor makes the margin saturate instead of wrapping.
  EXPECT_EQ(safe_area({0, 0, 100, 100, 1e12}).left, std::numeric_limits<std::int32_t>::max());
}

TEST(WidgetGeometry, SafeAreaOfAMonitorAtTheEdgeOfTheCoordinateSpaceDoesNotWrap) {
  const Monitor far{std::numeric_limits<std::int32_t>::max() - 100, 0, 4000, 1000, 1.0};
  const SafeArea a = safe_area(far);
  EXPECT_GT(a.right, a.left);
  EXPECT_EQ(clamp_position(std::vector{far}, {0, 500}).first, std::numeric_limits<std::int32_t>::max() - 40);
  EXPECT_EQ(clamp_position(std::vector{far}, {std::numeric_limits<std::int32_t>::max(), 500}).first,
            std::numeric_limits<std::int32_t>::max());
}

TEST(WidgetGeometry, StoredCoordinatesParseOnlyAsSignedDecimalIntegers) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"10", 10},          {"-120", -120},       {"+40", 40},          {"0", 0},
      {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", {}},  {"99999999999", {}},  {"1.5", {}},          {" 10", {}},
      {"10 ", {}},         {"\"10\"", {}},       {"", {}},             {"-", {}},
      {"+", {}},           {"+-5", {}},          {"--5", {}},          {"0x10", {}},
      {"1e3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_position(c.text), c.value) << "'" << c.text << "'";
}

TEST(WidgetGeometry, RestoreExcludesTheRightAndBottomEdgesOfTheSafeArea) {
  const std::vector monitors{kFullHd};
  EXPECT_EQ(safe_area(kFullHd), (SafeArea{60, 60, 1860, 1020}));
  EXPECT_TRUE(position_on_screen(monitors, {1859, 1019}));
  EXPECT_TRUE(position_on_screen(monitors, {60, 60}));
  EXPECT_FALSE(position_on_screen(monitors, {1860, 1019}));
  EXPECT_FALSE(position_on_screen(monitors, {1859, 1020}));
  EXPECT_FALSE(position_on_screen(monitors, {59, 500}));
  EXPECT_FALSE(position_on_screen({}, {500, 500}));
  // Any monitor of the list will do.
  EXPECT_TRUE(position_on_screen(std::vector{kFullHd, Monitor{1920, 0, 2560, 1440, 2.0}}, {2100, 200}));
}

TEST(WidgetGeometry, SaveClampsIntoTheSafeAreaWithBothEdgesIncluded) {
  const std::vector monitors{kFullHd};
  struct Case {
    Point in, out;
  } cases[] = {
      {{5000, 5000}, {1860, 1020}}, {{100, 100}, {100, 100}}, {{10, 500}, {60, 500}},
      {{1860, 1020}, {1860, 1020}}, {{-50, -50}, {60, 60}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clamp_position(monitors, c.in), c.out) << c.in.first << "," << c.in.second;
  EXPECT_EQ(clamp_position({}, {5000, -7}), (Point{5000, -7}));
}

TEST(WidgetGeometry, APointOutsideEveryMonitorGoesToTheFirstEvenWhenAnotherIsNearer) {
  const Monitor right{1920, 0, 1920, 1080, 1.0};
  const std::vector monitors{kFullHd, right};
  EXPECT_EQ(clamp_position(monitors, {3900, 500}), (Point{1860, 500}));
  // A point on the second monitor is clamped into that one (its whole area, no margin, decides).
  EXPECT_EQ(clamp_position(monitors, {1925, 5}), (Point{1980, 60}));
}

TEST(WidgetGeometry, NarrowMonitorHasASafeWidthOfOne) {
  const Monitor narrow{0, 0, 121, 600, 1.0};  // width <= 2 * 60 + 1
  EXPECT_EQ(safe_area(narrow), (SafeArea{60, 60, 61, 540}));
  const std::vector monitors{narrow};
  EXPECT_TRUE(position_on_screen(monitors, {60, 100}));
  EXPECT_FALSE(position_on_screen(monitors, {61, 100}));
  EXPECT_EQ(clamp_position(monitors, {0, 100}), (Point{60, 100}));
  EXPECT_EQ(clamp_position(monitors, {61, 100}), (Point{61, 100}));
  EXPECT_EQ(clamp_position(monitors, {100, 100}), (Point{61, 100}));
  // Smaller than the margins on both sides.
  EXPECT_EQ(safe_area({0, 0, 50, 50, 1.0}), (SafeArea{60, 60, 61, 61}));
}

}  // namespace
}  // namespace orevani::overlay
