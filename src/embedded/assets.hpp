#pragma once
// The front-end build compiled into the program: a table of files sorted by path, each stored
// Brotli-compressed, and the lookup both the application scheme and the overlay server serve
// from. Read-only after start-up, so any thread may read it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dorvane_lib::embedded {

// One file of the front-end build, stored Brotli-compressed.
struct EmbeddedFile {
  std::string_view path;  // absolute: "/index.html", "/assets/index-AbCd1234.js"
  std::string_view mime;
  const unsigned char* brotli;
  std::size_t brotli_size;
  std::size_t size;  // decompressed
};

// Content-security-policy hashes that belong to one page.
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// The embedded-asset description: files sorted by path, the hashes of the scripts the host
// injects into every page, and the per-page hash entries.
struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
};

struct Asset {
  std::string bytes;
  std::string mime;
};

// Exact-path lookup in the sorted table; nullptr when absent.
const EmbeddedFile* find_embedded_file(const EmbeddedAssets& assets, std::string_view path);

// The embedded-asset resolver shared by the application scheme and the overlay server.
// `path` may lack its leading "/". A path naming no file falls back to path + ".html",
// path + "/index.html" and finally "/index.html", each announced as "text/html".
std::optional<Asset> resolve_asset(const EmbeddedAssets& assets, std::string_view path);

// Decompresses one file; nullopt if the stored bytes are corrupt.
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace dorvane_lib::embedded
