#pragma once
// The tray icon: a 32 x 32 caption-bubble glyph, black pixels whose alpha carries the shape, so
// the desktop can tint it like any template image.

#include <array>
#include <cstdint>

#include "platform/context.hpp"

namespace dorvane_lib {

inline constexpr std::uint32_t TRAY_GLYPH_SIZE = 32;

extern const std::array<std::uint8_t, TRAY_GLYPH_SIZE * TRAY_GLYPH_SIZE * 4> TRAY_GLYPH_RGBA;

platform::RgbaImage tray_glyph();

}  // namespace dorvane_lib
