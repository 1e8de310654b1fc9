#pragma once
// Resizing a window without system decorations from presses near its border.

#include <gdk/gdk.h>

#include <optional>

namespace dorvane_lib::platform::gtk {

// Width of the band along the border that starts a resize, logical pixels.
inline constexpr int EDGE_RESIZE_BAND = 6;

// The edge a press at (x, y) in a width × height window resizes from, if any.
std::optional<GdkWindowEdge> resize_edge_at(double x, double y, int width, int height, int band = EDGE_RESIZE_BAND);

}  // namespace dorvane_lib::platform::gtk
