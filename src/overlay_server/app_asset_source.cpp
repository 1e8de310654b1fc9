/*
 * Loads embedded files by path, using the resolved MIME type to tell a fall-back page from the
 * file asked for.
 */
#include "overlay_server/app_asset_source.hpp"

namespace dorvane_lib::overlay_server {

std::optional<std::string> AppAssetSource::load(std::string_view path) const {
  auto asset = embedded::resolve_asset(assets_, path);
  if (!asset) return std::nullopt;
  if (asset->mime.starts_with("text/html") && !path.ends_with(".html")) return std::nullopt;
  return std::move(asset->bytes);
}

}  // namespace dorvane_lib::overlay_server
