/*
 * Checks how a wanted window position becomes one that can be seen on the connected monitors. Raw
 * floating-point coordinates are first brought into integer range, then a table of windows is
 * placed against two monitors. A window that shows enough of itself stays put, and others are
 * pulled inside the nearest monitor.
 */
#include "platform/screen_place.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace dorvane_lib::platform {
namespace {

// Values round to the nearest integer. 3e9 exceeds 32 bits but must keep its sign and stay large,
// while infinity and NaN give 0.
TEST(ScreenPlace, CoordinatesStayInRangeInsteadOfWrapping) {
  EXPECT_EQ(screen_coordinate(600.4), 600);
  EXPECT_EQ(screen_coordinate(-1919.6), -1920);
  EXPECT_GT(screen_coordinate(3e9), 1'000'000);
  EXPECT_LT(screen_coordinate(-3e9), -1'000'000);
  EXPECT_EQ(screen_coordinate(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(screen_coordinate(std::numeric_limits<double>::quiet_NaN()), 0);
}

struct Case {
  const char* what;
  ScreenRect window;
  int x, y;
};

TEST(ScreenPlace, AWindowOnNoMonitorMovesOntoTheNearest) {
  // Two monitors side by side, the right one lower and smaller.
  const std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}, {1920, 200, 1280, 720}};
  // At y -320 a height of 360 leaves 40 rows visible and the window stays; at -321 only 39 are
  // left and it moves. Pulled-in windows end flush with the edge: 1920 - 30 = 1890, and 200 + 720
  // - 360 = 560.
  const Case cases[] = {
      {"inside the first", {600, 400, 1280, 360}, 600, 400},
      {"half below the first, as while its fit shrinks it", {0, 887, 1280, 360}, 0, 887},
      {"on the second", {2000, 300, 400, 200}, 2000, 300},
      {"its last 40 pixels above the first", {100, -320, 400, 360}, 100, -320},
      {"its last 39 pixels above the first", {100, -321, 400, 360}, 100, 0},
      {"a small window only partly seen", {1900, 500, 30, 30}, 1890, 500},
      {"far off to the right", {3'000'000, 3'000'000, 1280, 360}, 1920, 560},
      {"far off to the left and above", {-16'000'000, -16'000'000, 1280, 360}, 0, 0},
      {"below the second", {2500, 1500, 400, 200}, 2500, 720},
      {"larger than the nearest", {-5000, 100, 2500, 1200}, 0, 0},
  };
  for (const auto& c : cases) {
    const ScreenPoint placed = keep_on_monitors(c.window, monitors);
    EXPECT_EQ(placed.x, c.x) << c.what;
    EXPECT_EQ(placed.y, c.y) << c.what;
  }
}

TEST(ScreenPlace, WithoutMonitorsThePlaceIsKept) {
  const ScreenPoint placed = keep_on_monitors({-9000, 9000, 100, 100}, {});
  EXPECT_EQ(placed.x, -9000);
  EXPECT_EQ(placed.y, 9000);
}

}  // namespace
}  // namespace dorvane_lib::platform
