/*
 * Checks that embedded Brotli files are served unpacked, and that the HTML entry page is not
 * passed off as a missing script. The test compresses its own two files and wraps them in asset
 * records.
 */
#include "overlay_server/app_asset_source.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>

namespace dorvane_lib::overlay_server {
namespace {

std::string compress(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  // Starts as the buffer's capacity; the encoder overwrites it with the real length, to which the
  // string is then cut.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The records below point into these strings, so they must be defined first and stay unchanged.
const std::string SCRIPT = compress("console.log(1)");
const std::string ENTRY = compress("<html>entry</html>");

embedded::EmbeddedFile file(std::string_view path, std::string_view mime, const std::string& brotli, std::size_t size) {
  return {path, mime, reinterpret_cast<const unsigned char*>(brotli.data()), brotli.size(), size};
}

// The last argument is the unpacked length: 14 and 18 characters.
const std::array<embedded::EmbeddedFile, 2> FILES{
    file("/assets/index-1.js", "application/javascript", SCRIPT, 14),
    file("/index.html", "text/html", ENTRY, 18),
};

TEST(AppAssetSource, ServesFilesAndRefusesTheHtmlFallBack) {
  const embedded::EmbeddedAssets assets{FILES, {}, {}};
  const AppAssetSource source(assets);
  EXPECT_EQ(source.load("assets/index-1.js"), "console.log(1)");
  EXPECT_EQ(source.load("index.html"), "<html>entry</html>");
  // The resolver answers the entry page for anything it does not know.
  EXPECT_EQ(source.load("assets/missing.js"), std::nullopt);
  EXPECT_EQ(source.load("assets/index-1"), std::nullopt);
  // A path that asks for HTML does accept the entry page.
  EXPECT_EQ(source.load("missing.html"), "<html>entry</html>");
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
