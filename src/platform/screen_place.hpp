#pragma once
// Where a window may stand: coordinates a window system takes, on a monitor the host can see.

#include <vector>

namespace dorvane_lib::platform {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// How much of a window, on each axis, has to be on a monitor for it to count as seen there;
// a smaller window has to be seen whole.
inline constexpr int VISIBLE_PART = 40;

// A logical coordinate or size rounded to an integer a window system takes, held within a range
// far past every screen instead of wrapping around.
int screen_coordinate(double value);

// The top-left corner `window` keeps when enough of it is on one of `monitors`; otherwise the
// place inside the monitor nearest to it (its top-left corner there when the window is larger).
// Without monitors the place is kept.
ScreenPoint keep_on_monitors(const ScreenRect& window, const std::vector<ScreenRect>& monitors);

}  // namespace dorvane_lib::platform
