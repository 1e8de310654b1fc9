#pragma once
// WebKitGTK settings that differ between versions, looked up by their feature identifier.
// Main thread only.

#include <webkit2/webkit2.h>

#include <array>
#include <string_view>
#include <vector>

namespace dorvane_lib::platform::gtk {

// The features that slow a hidden or covered page's timers, its animations and its process.
inline constexpr std::array<std::string_view, 4> BACKGROUND_THROTTLING_FEATURES = {
    "HiddenPageDOMTimerThrottling",
    "DOMTimersThrottling",
    "HiddenPageCSSAnimationSuspension",
    "PageVisibilityBasedProcessSuppression",
};

// Switches the background-throttling features off in `settings`. Answers the identifiers this
// WebKitGTK does not know.
std::vector<std::string_view> disable_background_throttling(WebKitSettings* settings);

}  // namespace dorvane_lib::platform::gtk
