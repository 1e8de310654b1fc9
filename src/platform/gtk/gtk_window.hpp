#pragma once
// One GTK toplevel holding its single web view, as a platform::Window. Main thread only, as
// the interface says; once GTK has destroyed the toplevel every operation fails with
// WINDOW_DESTROYED. Positions and sizes are read in physical pixels (GTK's logical pixels
// times the window's scale factor) and set in logical pixels.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app.hpp"
#include "platform/gtk/page_channel.hpp"
#include "platform/gtk/resize_edge.hpp"

namespace dorvane_lib::platform::gtk {

inline constexpr std::string_view WINDOW_DESTROYED = "the window no longer exists";

// Sent to a window's own page when the window manager has moved or resized it (docs/bridge.md):
// {"label", "x", "y"} and {"label", "width", "height"}, outer frame in logical pixels. Begin-drag
// calls return at once, so these are how a page learns that a drag is still going on.
inline constexpr std::string_view WINDOW_MOVED_EVENT = "dorvane://window-moved";
inline constexpr std::string_view WINDOW_RESIZED_EVENT = "dorvane://window-resized";

// The event and payload for a configure change, or nothing for any other kind.
std::optional<std::pair<std::string_view, Json>> geometry_event(const std::string& label, WindowEvent::Kind kind,
                                                                const GdkRectangle& frame);

// A title bar drawn by the page (an overlay title bar elsewhere): no system title bar here, and
// the desktop layer resizes the window from presses near its edges.
inline bool draws_own_title_bar(const WindowConfig& spec) { return spec.title_bar_overlay; }

// A toplevel configured from `spec` around `web_view` (not yet shown); spec.url is not read.
GtkWindow* build_toplevel(const WindowConfig& spec, WebKitWebView* web_view);

class GtkWebviewWindow final : public Window {
 public:
  // `on_destroyed` runs once, on the main thread, when GTK destroys the toplevel.
  GtkWebviewWindow(std::string label, GtkWindow* window, WebKitWebView* web_view,
                   std::function<void(const std::string& label)> on_destroyed);
  ~GtkWebviewWindow() override;

  const std::string& label() const override { return label_; }
  bool is_webview_window() const override { return true; }

  Status show() override;
  Status hide() override;
  // Goes through the close-request handler like the window manager's close button.
  Status close() override;
  Status set_skip_taskbar(bool skip) override;
  Status unminimize() override;
  Status minimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_focus() override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_always_on_top(bool on_top) override;
  Status set_position(Position logical) override;
  Status set_size(Size logical) override;
  Status start_dragging() override;
  Status start_resize_dragging(ResizeDirection direction) override;
  Status request_user_attention() override;

  Result<Position> outer_position() const override;
  Result<Position> inner_position() const override;
  Result<Size> outer_size() const override;
  Result<Size> inner_size() const override;
  Result<double> scale_factor() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<std::string> title() const override;

  void on_window_event(std::function<void(const WindowEvent&)> handler) override;

  // Called on the main thread with Moved or Resized and the outer frame in logical pixels,
  // beside the window event of the same kind.
  void on_geometry_changed(std::function<void(WindowEvent::Kind, const GdkRectangle&)> handler);

  WebKitWebView* web_view() const { return web_view_; }  // nullptr once destroyed

  // Hands the event to the page, or holds it while a document loads and hands it over, in
  // order, once the document has loaded (and so has its bridge). Main thread only.
  void deliver_event(const PageEvent& event);

  // Presses near the border resize the window and the pointer shows the edge under it.
  void enable_edge_resize();

  // The close path shared by the window manager's request and close(): the handler may
  // prevent it; otherwise the toplevel is destroyed. True when it was destroyed.
  bool request_close();

 private:
  struct Press {
    guint button = 1;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = GDK_CURRENT_TIME;
  };

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* key, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer self);
  std::optional<GdkWindowEdge> edge_under(double x, double y) const;

  void send(WindowEvent& event);
  Status alive() const;
  // Gives the toplevel an empty input shape while `ignore_cursor_` holds, the full one otherwise.
  void apply_input_shape();
  // The pointer press a drag starts from: the event being handled, the web view's last press,
  // or else the pointer's current position.
  Press drag_origin() const;
  // Whether `button` is still down on the pointer, as the display server reports it now.
  bool button_held(guint button) const;

  const std::string label_;
  GtkWindow* window_;
  WebKitWebView* web_view_;
  std::function<void(const std::string&)> on_destroyed_;
  std::function<void(const WindowEvent&)> handler_;
  std::function<void(WindowEvent::Kind, const GdkRectangle&)> geometry_handler_;
  std::optional<Press> last_press_;
  GdkRectangle last_geometry_{};
  bool edge_resize_ = false;
  bool ignore_cursor_ = false;
  std::optional<GdkWindowEdge> cursor_edge_;
  bool document_loaded_ = false;
  std::deque<PageEvent> held_events_;
  bool warned_held_overflow_ = false;
};

}  // namespace dorvane_lib::platform::gtk
