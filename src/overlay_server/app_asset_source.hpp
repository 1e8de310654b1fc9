#pragma once
// The overlay server's AssetSource over the application's embedded front-end files, through
// the same resolver that serves them to the application's windows. No cache, no other state;
// any thread.

#include "embedded/assets.hpp"
#include "overlay_server/shared_state.hpp"

namespace dorvane_lib::overlay_server {

class AppAssetSource final : public AssetSource {
 public:
  // `assets` must outlive the source; the compiled-in table lives as long as the process.
  explicit AppAssetSource(const embedded::EmbeddedAssets& assets) : assets_(assets) {}

  // The file's uncompressed bytes. The resolver's HTML fall-back page for a file that does not
  // exist counts as nothing, unless the path itself names an ".html" file.
  std::optional<std::string> load(std::string_view path) const override;

 private:
  const embedded::EmbeddedAssets& assets_;
};

}  // namespace dorvane_lib::overlay_server
