/*
 * Computes the tray icon at compile time and hands it out as an image. Each pixel is sampled at a
 * grid of points; a point counts when it lies in the bubble's outline, its tail or a caption line,
 * and the share of counted points becomes the pixel's alpha. Colour bytes stay zero.
 */
#include "lib/tray_glyph.hpp"

namespace dorvane_lib {

namespace {

constexpr int SUBSAMPLES = 4;  // per axis; edge pixels get partial alpha

constexpr bool in_rounded_rect(double x, double y, double left, double top, double right, double bottom,
                               double radius) {
  if (x < left || x > right || y < top || y > bottom) return false;
  // The nearest corner centre, or the point's own coordinate between the corners, where the
  // distance is then zero. For the outer bubble, (2, 3) measures from (8, 9): 72 exceeds 36, so
  // the corner is cut.
  const double cx = x < left + radius ? left + radius : (x > right - radius ? right - radius : x);
  const double cy = y < top + radius ? top + radius : (y > bottom - radius ? bottom - radius : y);
  const double dx = x - cx;
  const double dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

// The tail below the bubble's lower left: a triangle pointing down and to the left.
constexpr bool in_tail(double x, double y) {
  if (y < 22 || y > 29) return false;
  // The right edge slopes from x = 15 at y = 22 to x = 7 at y = 29, where the tail ends in a
  // point.
  return x >= 7 && x <= 15 - (y - 22) * (8.0 / 7.0);
}

// Two caption lines inside the bubble.
constexpr bool in_text(double x, double y) {
  return (y >= 10 && y <= 12.5 && x >= 8 && x <= 24) || (y >= 15.5 && y <= 18 && x >= 8 && x <= 19);
}

constexpr bool covered(double x, double y) {
  const bool outer = in_rounded_rect(x, y, 2, 3, 30, 24, 6) || in_tail(x, y);
  // Inset by 2.5 on all sides, with the radius reduced equally, which keeps the outline evenly
  // thick.
  const bool inner = in_rounded_rect(x, y, 4.5, 5.5, 27.5, 21.5, 3.5);
  return (outer && !inner) || in_text(x, y);
}

constexpr std::array<std::uint8_t, TRAY_GLYPH_SIZE * TRAY_GLYPH_SIZE * 4> draw_glyph() {
  std::array<std::uint8_t, TRAY_GLYPH_SIZE * TRAY_GLYPH_SIZE * 4> rgba{};
  for (std::uint32_t row = 0; row < TRAY_GLYPH_SIZE; ++row) {
    for (std::uint32_t column = 0; column < TRAY_GLYPH_SIZE; ++column) {
      int hits = 0;
      for (int sy = 0; sy < SUBSAMPLES; ++sy) {
        for (int sx = 0; sx < SUBSAMPLES; ++sx) {
          const double x = column + (sx + 0.5) / SUBSAMPLES;
          const double y = row + (sy + 0.5) / SUBSAMPLES;
          if (covered(x, y)) ++hits;
        }
      }
      const auto index = (row * TRAY_GLYPH_SIZE + column) * 4;
      // Eight hits of 16 give 127, all 16 give 255.
      rgba[index + 3] = static_cast<std::uint8_t>(hits * 255 / (SUBSAMPLES * SUBSAMPLES));
    }
  }
  return rgba;
}

}  // namespace

constexpr std::array<std::uint8_t, TRAY_GLYPH_SIZE* TRAY_GLYPH_SIZE* 4> TRAY_GLYPH_RGBA = draw_glyph();

platform::RgbaImage tray_glyph() { return platform::RgbaImage{TRAY_GLYPH_SIZE, TRAY_GLYPH_SIZE, TRAY_GLYPH_RGBA}; }

}  // namespace dorvane_lib
