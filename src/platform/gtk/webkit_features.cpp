/*
 * Switches off background throttling by comparing the wanted identifiers with the features the
 * running WebKit reports.
 */
#include "platform/gtk/webkit_features.hpp"

namespace dorvane_lib::platform::gtk {

std::vector<std::string_view> disable_background_throttling(WebKitSettings* settings) {
  std::vector<std::string_view> missing(BACKGROUND_THROTTLING_FEATURES.begin(), BACKGROUND_THROTTLING_FEATURES.end());
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view identifier = webkit_feature_get_identifier(feature);
    // Each identifier found leaves the list, so what remains at the end is unknown to this WebKit.
    if (std::erase(missing, identifier) > 0) webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
  return missing;
}

}  // namespace dorvane_lib::platform::gtk
