/*
 * Answers a web view's permission requests by turning each one into a plain MediaRequest and
 * passing it to allow_media_request, which knows nothing of WebKit. The decision depends on the
 * window's label, on whether the view's current address belongs to the application, and on the
 * devices asked for. install_media_permission ties the label and context to the signal handler, so
 * each view carries its own binding.
 */
#include "platform/gtk/media_permission.hpp"

#include <webkit2/webkit2.h>

#include "platform/gtk/app_scheme.hpp"

namespace dorvane_lib::platform::gtk {

bool allow_media_request(std::string_view label, bool application_page, const MediaRequest& request) {
  if (label != MICROPHONE_WINDOW || !application_page) return false;
  switch (request.kind) {
    case MediaRequest::Kind::user_media: return request.audio && !request.video && !request.display;
    // Granted whatever the audio, video and display flags say: describe fills those only for a
    // user-media request.
    case MediaRequest::Kind::device_info: return true;
    case MediaRequest::Kind::other: return false;
  }
  return false;
}

namespace {

struct MediaBinding {
  std::string label;
  // Borrowed, unlike the label, which is a copy owned by the binding.
  const AppContext* context;
};

MediaRequest describe(WebKitPermissionRequest* request) {
  // Starts as Kind::other, so a request of a type not tested below is denied.
  MediaRequest described;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    described.kind = MediaRequest::Kind::user_media;
    described.audio = webkit_user_media_permission_is_for_audio_device(media);
    described.video = webkit_user_media_permission_is_for_video_device(media);
    described.display = webkit_user_media_permission_is_for_display_device(media);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    described.kind = MediaRequest::Kind::device_info;
  }
  return described;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const auto* binding = static_cast<const MediaBinding*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const bool application_page = uri != nullptr && is_application_uri(*binding->context, uri);
  if (allow_media_request(binding->label, application_page, describe(request))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  // TRUE marks the request as handled, so no later handler decides it again.
  return TRUE;
}

}  // namespace

void install_media_permission(WebKitWebView* view, std::string label, const AppContext& context) {
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  auto* binding = new MediaBinding{std::move(label), &context};
  // The closure's destroy callback frees the binding when the handler is disconnected or the view
  // goes away, so nothing else may delete it.
  g_signal_connect_data(
      view, "permission-request", G_CALLBACK(on_permission_request), binding,
      [](gpointer data, GClosure*) { delete static_cast<MediaBinding*>(data); }, GConnectFlags(0));
}

}  // namespace dorvane_lib::platform::gtk
