#pragma once
// The overlay server's AssetSource over the application's embedded front-end files, through
// the same resolver that serves them to the application's windows. No cache, no other state;
// any thread.

#include "overlay_server/lifecycle.hpp"
#include "platform/context.hpp"

namespace dorvane_lib::overlay_server {

class AppAssetSource final : public AssetSource {
 public:
  // `context` must outlive the source; the application's context lives as long as the process.
  explicit AppAssetSource(const platform::AppContext& context) : context_(context) {}

  // The file's uncompressed bytes. The resolver's HTML fall-back page for a file that does not
  // exist counts as nothing, unless the path itself names an ".html" file.
  std::optional<std::string> load(std::string_view path) const override;

 private:
  const platform::AppContext& context_;
};

}  // namespace dorvane_lib::overlay_server
