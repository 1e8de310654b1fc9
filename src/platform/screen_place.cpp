#include "platform/screen_place.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace dorvane_lib::platform {

namespace {

// Past every screen, and small enough that sums of a coordinate and a size stay in range.
constexpr double COORDINATE_LIMIT = 1 << 24;

// The length of [a, a + a_size) that lies in [b, b + b_size).
std::int64_t overlap(std::int64_t a, std::int64_t a_size, std::int64_t b, std::int64_t b_size) {
  return std::max<std::int64_t>(0, std::min(a + a_size, b + b_size) - std::max(a, b));
}

// The gap between [a, a + a_size) and [b, b + b_size), 0 when they meet.
std::int64_t gap(std::int64_t a, std::int64_t a_size, std::int64_t b, std::int64_t b_size) {
  if (a + a_size <= b) return b - (a + a_size);
  if (b + b_size <= a) return a - (b + b_size);
  return 0;
}

bool seen_on(const ScreenRect& window, const ScreenRect& monitor) {
  const auto needed = [](int side) { return std::min<std::int64_t>(std::max(side, 1), VISIBLE_PART); };
  return overlap(window.x, window.width, monitor.x, monitor.width) >= needed(window.width) &&
         overlap(window.y, window.height, monitor.y, monitor.height) >= needed(window.height);
}

int within(int place, int size, int start, int length) {
  if (size >= length) return start;
  return std::clamp(place, start, start + length - size);
}

}  // namespace

int screen_coordinate(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, -COORDINATE_LIMIT, COORDINATE_LIMIT)));
}

ScreenPoint keep_on_monitors(const ScreenRect& window, const std::vector<ScreenRect>& monitors) {
  const ScreenPoint kept{window.x, window.y};
  if (monitors.empty()) return kept;
  const ScreenRect* nearest = nullptr;
  std::int64_t nearest_distance = std::numeric_limits<std::int64_t>::max();
  for (const auto& monitor : monitors) {
    if (seen_on(window, monitor)) return kept;
    const std::int64_t dx = gap(window.x, window.width, monitor.x, monitor.width);
    const std::int64_t dy = gap(window.y, window.height, monitor.y, monitor.height);
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < nearest_distance) {
      nearest_distance = distance;
      nearest = &monitor;
    }
  }
  return {within(window.x, window.width, nearest->x, nearest->width),
          within(window.y, window.height, nearest->y, nearest->height)};
}

}  // namespace dorvane_lib::platform
