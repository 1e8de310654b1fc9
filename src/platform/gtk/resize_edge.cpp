/*
 * Maps a pointer position to the window edge or corner whose border band contains it.
 */
#include "platform/gtk/resize_edge.hpp"

namespace dorvane_lib::platform::gtk {

std::optional<GdkWindowEdge> resize_edge_at(double x, double y, int width, int height, int band) {
  const bool west = x < band, east = x >= width - band, north = y < band, south = y >= height - band;
  // Corners come first because a corner press also lies in two sides' bands. With width 800 and
  // band 6, x = 794 is east.
  if (north && west) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (north && east) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (south && west) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (south && east) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (north) return GDK_WINDOW_EDGE_NORTH;
  if (south) return GDK_WINDOW_EDGE_SOUTH;
  if (west) return GDK_WINDOW_EDGE_WEST;
  if (east) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

}  // namespace dorvane_lib::platform::gtk
