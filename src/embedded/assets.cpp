/*
 * Finds front-end files in a path-sorted table and unpacks them with Brotli. resolve_asset makes
 * the path absolute, tries it as given, then tries the page fallbacks, and sends the first entry
 * found through load to decompress. Unpacked bytes are not cached, so each call decodes again and
 * the caller owns the result.
 */
#include "embedded/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace dorvane_lib::embedded {

namespace {

constexpr std::string_view HTML_MIME = "text/html";
constexpr std::string_view ENTRY_PAGE = "/index.html";

std::string absolute_path(std::string_view path) {
  std::string absolute;
  if (!path.starts_with('/')) absolute.push_back('/');
  absolute.append(path);
  return absolute;
}

std::optional<Asset> load(const EmbeddedFile& file, std::string_view mime) {
  auto bytes = decompress(file);
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), std::string(mime)};
}

}  // namespace

const EmbeddedFile* find_embedded_file(const EmbeddedAssets& assets, std::string_view path) {
  // The binary search yields the first path not below the wanted one, hence the equality check
  // after it. In an unsorted table, files that are present could be missed.
  auto it = std::lower_bound(assets.files.begin(), assets.files.end(), path,
                             [](const EmbeddedFile& file, std::string_view wanted) { return file.path < wanted; });
  if (it == assets.files.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<Asset> resolve_asset(const EmbeddedAssets& assets, std::string_view path) {
  const std::string wanted = absolute_path(path);
  // Once an entry is found, a failed decode returns nullopt without trying the fallbacks.
  if (const auto* file = find_embedded_file(assets, wanted)) return load(*file, file->mime);

  // "/docs/" is trimmed to "/docs" and gives "/docs/index.html"; "/" becomes an empty stem, which
  // avoids "//index.html".
  std::string_view stem = wanted;
  while (stem.size() > 1 && stem.ends_with('/')) stem.remove_suffix(1);
  const std::string candidates[] = {wanted + ".html", std::string(stem == "/" ? "" : stem) + "/index.html",
                                    std::string(ENTRY_PAGE)};
  for (const auto& candidate : candidates) {
    if (const auto* file = find_embedded_file(assets, candidate)) return load(*file, HTML_MIME);
  }
  return std::nullopt;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  std::string bytes(file.size, '\0');
  std::size_t decoded_size = bytes.size();
  const auto result = BrotliDecoderDecompress(file.brotli_size, file.brotli, &decoded_size,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  // A stream that decodes to fewer bytes than the table states is refused too, so no zero padding
  // reaches the caller.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.size) return std::nullopt;
  return bytes;
}

}  // namespace dorvane_lib::embedded
