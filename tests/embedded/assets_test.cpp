// The embedded file table: exact lookup, the resolver's fall-backs and decompression.
#include "embedded/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace dorvane_lib::embedded {
namespace {

// A small embedded table over real Brotli data; paths must be given in sorted order.
class AssetTable {
 public:
  // Compresses the content and adds an entry that points at the strings held here, so the table
  // must outlive its entries.
  void add(std::string_view path, std::string_view mime, const std::string& content) {
    paths_.emplace_back(path);
    mimes_.emplace_back(mime);
    // The buffer starts at the encoder's worst-case size plus 16 bytes; packed_size goes in as
    // that capacity and comes back as the number of bytes written.
    std::string& packed = packed_.emplace_back(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
    std::size_t packed_size = packed.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                      content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                                      &packed_size, reinterpret_cast<std::uint8_t*>(packed.data())));
    // Trimmed before the entry is built, because packed.size() becomes its compressed length and
    // the unused tail would count as data.
    packed.resize(packed_size);
    files_.push_back({paths_.back(), mimes_.back(), reinterpret_cast<const unsigned char*>(packed.data()),
                      packed.size(), content.size()});
  }
  EmbeddedAssets assets() const { return {files_, {}, {}}; }
  std::vector<EmbeddedFile>& files() { return files_; }

 private:
  // A short string can keep its characters inside the object, so a vector that moved its strings
  // while growing would leave earlier entries dangling.
  std::deque<std::string> paths_, mimes_, packed_;  // stable addresses for the views
  std::vector<EmbeddedFile> files_;
};

// Moving the table out keeps the deques' elements where they are; a copied table's entries would
// still point into the original.
AssetTable sample_table() {
  AssetTable table;
  table.add("/assets/index-AbCd1234.js", "text/javascript", "console.log(1)");
  table.add("/docs/index.html", "text/html", "<p>docs</p>");
  table.add("/index.html", "text/html; charset=utf-8", "<html>entry</html>");
  table.add("/report.html", "text/html", "<p>report</p>");
  return table;
}

TEST(FindEmbeddedFile, ExactPathOnly) {
  const auto table = sample_table();
  const auto assets = table.assets();
  ASSERT_NE(find_embedded_file(assets, "/report.html"), nullptr);
  EXPECT_EQ(find_embedded_file(assets, "/report.html")->path, "/report.html");
  EXPECT_EQ(find_embedded_file(assets, "report.html"), nullptr);
  EXPECT_EQ(find_embedded_file(assets, "/report"), nullptr);
  // Sorts after every path in the table, so the search has to cope with running off its end.
  EXPECT_EQ(find_embedded_file(assets, "/zzz"), nullptr);
  EXPECT_EQ(find_embedded_file(EmbeddedAssets{}, "/index.html"), nullptr);
}

TEST(ResolveAsset, ExactFilesAndHtmlFallbacks) {
  const auto table = sample_table();
  const auto assets = table.assets();
  struct Case {
    std::string_view path, bytes, mime;
  };
  // An exact hit on /index.html reports the stored type with its charset, while the final
  // fall-back serves the same bytes as plain text/html.
  const Case cases[] = {
      {"/assets/index-AbCd1234.js", "console.log(1)", "text/javascript"},
      {"assets/index-AbCd1234.js", "console.log(1)", "text/javascript"},  // leading "/" optional
      {"/index.html", "<html>entry</html>", "text/html; charset=utf-8"},
      {"/report", "<p>report</p>", "text/html"},  // path + ".html"
      {"docs", "<p>docs</p>", "text/html"},       // path + "/index.html"
      {"/docs/", "<p>docs</p>", "text/html"},
      {"/assets/missing.js", "<html>entry</html>", "text/html"},  // the entry page at last
      {"", "<html>entry</html>", "text/html"},
      {"/", "<html>entry</html>", "text/html"},
  };
  for (const auto& c : cases) {
    const auto asset = resolve_asset(assets, c.path);
    ASSERT_TRUE(asset.has_value()) << c.path;
    EXPECT_EQ(asset->bytes, c.bytes) << c.path;
    EXPECT_EQ(asset->mime, c.mime) << c.path;
  }
}

// With no /index.html in the table even the last fall-back finds nothing, so a miss is an empty
// optional.
TEST(ResolveAsset, NothingWithoutAnEntryPage) {
  AssetTable table;
  table.add("/assets/a.js", "text/javascript", "a");
  EXPECT_FALSE(resolve_asset(table.assets(), "/assets/b.js").has_value());
}

TEST(Decompress, CorruptOrMissizedDataGivesNothing) {
  auto table = sample_table();
  EmbeddedFile file = table.files()[0];
  // Shows that the untouched entry unpacks, so each failure below comes from the one thing changed
  // in its copy.
  ASSERT_EQ(decompress(file), std::optional<std::string>("console.log(1)"));

  EmbeddedFile wrong_size = file;
  // The text is 14 bytes long: the entry first claims 13, then 15, and neither may pass.
  wrong_size.size -= 1;
  EXPECT_FALSE(decompress(wrong_size).has_value());
  wrong_size.size += 2;
  EXPECT_FALSE(decompress(wrong_size).has_value());

  const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  EmbeddedFile corrupt = file;
  corrupt.brotli = garbage;
  corrupt.brotli_size = sizeof garbage;
  EXPECT_FALSE(decompress(corrupt).has_value());

  EmbeddedFile truncated = file;
  // Cuts the end off the stream while the declared size stays right.
  truncated.brotli_size -= 2;
  EXPECT_FALSE(decompress(truncated).has_value());
}

// An empty file must give an empty string, not the empty optional that means failure.
TEST(Decompress, EmptyFile) {
  AssetTable table;
  table.add("/empty.css", "text/css", "");
  EXPECT_EQ(decompress(table.files()[0]), std::optional<std::string>(""));
}

}  // namespace
}  // namespace dorvane_lib::embedded
