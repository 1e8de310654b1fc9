#pragma once
// The front-end build, the injected page scripts and the default window icon, compiled into
// the program by tools/embed_assets.cpp.

#include <cstdint>
#include <span>
#include <string_view>

#include "embedded/assets.hpp"

namespace dorvane_lib::generated {

const embedded::EmbeddedAssets& embedded_assets();
std::span<const std::string_view> injected_scripts();
std::span<const std::uint8_t> default_icon_rgba();  // 32 x 32 RGBA

}  // namespace dorvane_lib::generated
