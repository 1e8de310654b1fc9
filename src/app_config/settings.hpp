#pragma once
// Deployment settings compiled into the application.

#include <cstdint>
#include <string_view>

namespace dorvane_lib::app_config {

inline constexpr std::string_view PRODUCT_NAME = "Dorvane";
inline constexpr std::string_view VERSION = "0.1.0";
inline constexpr std::string_view IDENTIFIER = "com.kestrevo.dorvane";

// The translation service's domain, the second brand's domain and the cloud storage domain.
inline constexpr std::string_view SERVICE_DOMAIN = "dorvane.live";
inline constexpr std::string_view SECOND_BRAND_DOMAIN = "merovia.live";
inline constexpr std::string_view STORAGE_DOMAIN = "amazonaws.com";

// The main window's page draws on this colour (--surface-base of source/overlay/src/ui/tokens.css);
// the window shows it until the page has painted.
inline constexpr std::uint8_t CONTROL_BACKGROUND_RGB[3] = {0x05, 0x0a, 0x1c};

// Only a development build loads the front-end from here.
inline constexpr std::string_view DEVELOPMENT_URL = "http://localhost:1420";

}  // namespace dorvane_lib::app_config
