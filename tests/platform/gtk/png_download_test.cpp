// The main window's PNG downloads: which addresses download and the name a saved file gets.

#include "platform/gtk/png_download.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace dorvane_lib::platform::gtk {
namespace {

// One row of the name table: `taken` plays the part of the names already in use, and `chosen` is
// the full name expected back.
struct NameCase {
  const char* suggested;
  std::set<std::string> taken;
  const char* chosen;
};

TEST(PngDownload, ChoosesTheBaseNameAndNumbersTakenNames) {
  // The number goes before the extension and starts at 2. A backslash separates folders as a slash
  // does. An empty name, ".." and a trailing slash leave no base name, so "download.png" stands
  // in. The dot that opens ".png" starts no extension, hence ".png (2)".
  const NameCase cases[] = {
      {"session-abc-qr.png", {}, "session-abc-qr.png"},
      {"session-abc-qr.png", {"session-abc-qr.png"}, "session-abc-qr (2).png"},
      {"session-abc-qr.png", {"session-abc-qr.png", "session-abc-qr (2).png"}, "session-abc-qr (3).png"},
      {"../../.bashrc", {}, ".bashrc"},
      {"/etc/evil/name.png", {}, "name.png"},
      {"dir\\name.png", {}, "name.png"},
      {"", {}, "download.png"},
      {"..", {}, "download.png"},
      {"folder/", {}, "download.png"},
      {"qr", {"qr"}, "qr (2)"},
      {".png", {".png"}, ".png (2)"},
  };
  for (const auto& each : cases) {
    // The row's own set answers, so the result does not depend on files on disk.
    const auto taken = [&each](const std::string& name) { return each.taken.contains(name); };
    EXPECT_EQ(choose_png_file_name(each.suggested, taken), each.chosen) << "suggested " << each.suggested;
  }
}

TEST(PngDownload, OnlyPngDataAddressesDownload) {
  EXPECT_TRUE(is_png_data_uri("data:image/png;base64,iVBORw0KGgo="));
  EXPECT_TRUE(is_png_data_uri("data:image/png,raw"));
  // The type must end at a semicolon or comma: "pngx" fails, and so does the bare "data:image/png"
  // below.
  EXPECT_FALSE(is_png_data_uri("data:image/pngx;base64,AA=="));
  EXPECT_FALSE(is_png_data_uri("data:image/svg+xml;base64,PHN2Zy8+"));
  EXPECT_FALSE(is_png_data_uri("data:text/html,<p>x</p>"));
  EXPECT_FALSE(is_png_data_uri("https://example.invalid/qr.png"));
  EXPECT_FALSE(is_png_data_uri("data:image/png"));
}

}  // namespace
}  // namespace dorvane_lib::platform::gtk
