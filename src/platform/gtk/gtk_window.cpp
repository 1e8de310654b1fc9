/*
 * Builds a GTK top-level window around a web view and wraps the pair in an object that turns GTK
 * signals into WindowEvents and window requests into GTK calls. The signal callbacks get the
 * object as a raw pointer, update its state and pass events through send, while the request
 * methods check alive first because the GTK window can go before the object does. Destruction runs
 * through on_destroy, which clears both widget pointers before it tells anyone. Page events are
 * held from the start of a load to its finish, then delivered in order. Presses on the web view
 * are remembered, because a drag asked for by the page needs the press it began with.
 */
#include "platform/gtk/gtk_window.hpp"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; this file means dorvane_lib::Status

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "platform/screen_place.hpp"
#include "platform/window_guard.hpp"
#include "support/log.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

// Positions and sizes coming from the interface pass through here before they reach GTK, so moves,
// resizes and size hints are converted by the same rule.
int logical(double value) { return screen_coordinate(value); }

// Gives the full rectangle of each monitor, not the work area without panels, in the unscaled
// pixels gtk_window_move also takes. Without a display the list is empty.
std::vector<ScreenRect> monitor_areas(GtkWidget* widget) {
  std::vector<ScreenRect> areas;
  GdkDisplay* display = gtk_widget_get_display(widget);
  const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    areas.push_back({area.x, area.y, area.width, area.height});
  }
  return areas;
}

// A window asked to stand on no monitor is moved onto the nearest one.
void move_onto_monitors(GtkWindow* window, double x, double y, int width, int height) {
  // The size is needed as well as the point, since keep_on_monitors judges the whole rectangle the
  // window would cover.
  const ScreenPoint placed = keep_on_monitors({logical(x), logical(y), width, height}, monitor_areas(GTK_WIDGET(window)));
  gtk_window_move(window, placed.x, placed.y);
}

// Events a loading page can be owed; past this the oldest go.
constexpr std::size_t HELD_EVENT_LIMIT = 512;

// Ctrl+Q, with no other modifier. Under a layout whose key gives no Latin letter (Arabic, Russian),
// the key that gives "q" in another layout group counts, as GTK's own accelerators match.
bool is_quit_shortcut(GtkWidget* widget, const GdkEventKey& key) {
  // The default mask leaves out Caps Lock and Num Lock, so the shortcut works with either on,
  // while Ctrl+Shift+Q or Ctrl+Alt+Q differs from plain Control and is refused.
  if ((key.state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return false;
  // With Caps Lock on the key arrives as "Q", so it is lowered before the comparison.
  const guint keyval = gdk_keyval_to_lower(key.keyval);
  if (keyval == GDK_KEY_q) return true;
  const gunichar letter = gdk_keyval_to_unicode(keyval);
  // A key that gives an ASCII letter means that letter: on a French layout the key giving "a"
  // (0x61) stops here even if a second, US group has "q" on it. A Cyrillic letter such as U+0439
  // goes on to the key comparison. Keys with no character give 0 and stop here too.
  if (letter < 0x80 || !g_unichar_isalpha(letter)) return false;
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  bool same_key = false;
  // GDK allocates the entries array only when the lookup succeeds, and the caller has to free it.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(widget)), GDK_KEY_q,
                                        &entries, &count)) {
    for (gint i = 0; i < count && !same_key; ++i) same_key = entries[i].keycode == key.hardware_keycode;
    g_free(entries);
  }
  return same_key;
}

// The switch has no default, so a compiler can warn when a direction is added and not mapped. The
// return after it only serves values outside the enumeration.
GdkWindowEdge edge_of(ResizeDirection direction) {
  switch (direction) {
    case ResizeDirection::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeDirection::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeDirection::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeDirection::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeDirection::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeDirection::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeDirection::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeDirection::West: return GDK_WINDOW_EDGE_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The names are the CSS cursor names that gdk_cursor_new_from_name looks up in the cursor theme.
const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  return "default";
}

// Runs before the window draws its web view: the web view shows nothing until its page's first
// frame has arrived.
gboolean paint_background(GtkWidget*, cairo_t* cairo, gpointer colour) {
  cairo_save(cairo);
  // The source operator replaces the pixels instead of blending over what is there. The save and
  // restore around it keep this operator and colour from reaching later drawing on the same
  // context.
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  gdk_cairo_set_source_rgba(cairo, static_cast<const GdkRGBA*>(colour));
  cairo_paint(cairo);
  cairo_restore(cairo);
  // FALSE lets the draw signal go on to the default handler, which draws the web view on top of
  // this colour.
  return FALSE;
}

}  // namespace

// Returns the window still hidden, with the web view inside it already shown, so showing the
// window later is enough to bring up both. The web view becomes the window's child and is
// destroyed along with it.
GtkWindow* build_toplevel(const WindowConfig& spec, WebKitWebView* web_view) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, logical(spec.width), logical(spec.height));
  // One minimum is enough to set the hint; the side without one is passed as 0.
  if (spec.min_width || spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = logical(spec.min_width.value_or(0));
    hints.min_height = logical(spec.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Both coordinates are needed: a lone x or y is ignored. The explicit move comes after the
  // centring request.
  if (spec.x && spec.y) move_onto_monitors(window, *spec.x, *spec.y, logical(spec.width), logical(spec.height));
  gtk_window_set_resizable(window, spec.resizable);
  // A window whose page draws the title bar gets no frame from the window manager, even when
  // decorations are asked for.
  gtk_window_set_decorated(window, spec.decorations && !draws_own_title_bar(spec));
  gtk_window_set_keep_above(window, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
  gtk_window_set_focus_on_map(window, spec.focus);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    // The visual has to be chosen before the window is realised. A screen without an alpha visual
    // returns null, and the window then keeps its default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), visual);
    // App-paintable stops GTK from filling the window with the theme's background, which would
    // hide the transparency.
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view, &clear);
  }
  // Coming after the transparent branch, a background colour replaces the clear one given to the
  // web view when both are set.
  if (spec.background_color) {
    const RgbColour& colour = *spec.background_color;
    // GDK wants channels from 0 to 1, so a byte of 51 becomes 0.2 and 255 becomes 1. The colour
    // lives on the heap because paint_background reads it at every draw; the signal connection
    // owns it and deletes it when the handler is removed.
    auto* rgba = new GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1};
    webkit_web_view_set_background_color(web_view, rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    g_signal_connect_data(
        window, "draw", G_CALLBACK(paint_background), rgba,
        [](gpointer data, GClosure*) { delete static_cast<GdkRGBA*>(data); }, GConnectFlags(0));
  }
  if (spec.maximized) gtk_window_maximize(window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
  gtk_widget_show(GTK_WIDGET(web_view));
  return window;
}

// The handlers registered here keep a raw pointer to this object, so it must stay at one address
// until on_destroy or the destructor disconnects them. Pointer presses are watched on the web
// view, because it fills the window and receives them first.
GtkWebviewWindow::GtkWebviewWindow(std::string label, GtkWindow* window, WebKitWebView* web_view,
                                   std::function<void(const std::string&)> on_destroyed)
    : label_(std::move(label)), window_(window), web_view_(web_view), on_destroyed_(std::move(on_destroyed)) {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  // Before the window hands the key to the web view.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

// Covers the case where the object goes before its window: GTK would otherwise call back into
// freed memory. After on_destroy both pointers are null and nothing is left to disconnect. The
// window itself is not destroyed here.
GtkWebviewWindow::~GtkWebviewWindow() {
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
  if (web_view_ != nullptr) g_signal_handlers_disconnect_by_data(web_view_, this);
}

// The single way out for window events. A failing handler is logged and goes no further, since an
// exception must not unwind through the GTK C code that called the signal callback.
void GtkWebviewWindow::send(WindowEvent& event) {
  auto handler = handler_;  // the handler may replace itself
  if (!handler) return;
  try {
    handler(event);
  } catch (const std::exception& error) {
    eprintln("window {}: event handler failed: {}", label_, error.what());
  }
}

// The window methods hand this result to guarded or guarded_read together with the action that
// uses window_, so a destroyed window is reported as an error instead of being dereferenced.
Status GtkWebviewWindow::alive() const {
  if (window_ == nullptr) return make_error(std::string(WINDOW_DESTROYED));
  return {};
}

// Returns true only if this call destroyed the window. Destroying it runs on_destroy before
// gtk_widget_destroy returns, and that may release this object, so no member may be used after
// that call.
bool GtkWebviewWindow::request_close() {
  if (window_ == nullptr) return false;
  bool prevented = false;
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  // The callback writes to a local variable, so a handler has to call it before it returns; it
  // must not be stored for later.
  event.prevent_close = [&prevented] { prevented = true; };
  send(event);
  // The handler may have destroyed the window itself, so the pointer is checked again after send.
  if (prevented || window_ == nullptr) return false;
  gtk_widget_destroy(GTK_WIDGET(window_));
  return true;
}

gboolean GtkWebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebviewWindow*>(self)->request_close();
  // TRUE also keeps GTK's default action from destroying a window whose close was prevented.
  return TRUE;  // request_close destroyed the window itself when it was not prevented
}

// With no handler set, Ctrl+Q is left to the page. Otherwise it is consumed, and the page does not
// see it.
gboolean GtkWebviewWindow::on_key_press(GtkWidget* widget, GdkEventKey* key, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  if (key == nullptr || !window->handler_ || !is_quit_shortcut(widget, *key)) return FALSE;
  WindowEvent event;
  event.kind = WindowEvent::Kind::QuitShortcut;
  window->send(event);
  return TRUE;
}

// Hands the event over at once when the page has loaded, or queues it until on_load_changed sees
// the load finish. After destruction events are dropped silently.
void GtkWebviewWindow::deliver_event(const PageEvent& event) {
  if (web_view_ == nullptr) return;
  if (document_loaded_) {
    deliver(web_view_, event);
    return;
  }
  // One event leaves before one enters, so the queue stays at 512: the 513th event pushes out the
  // first. The warning is logged once per window, not once per lost event.
  if (held_events_.size() == HELD_EVENT_LIMIT) {
    held_events_.pop_front();
    if (!warned_held_overflow_) {
      warned_held_overflow_ = true;
      log_warn("dorvane_lib", "window {}: more than {} events while its page loads; the oldest are dropped", label_,
               HELD_EVENT_LIMIT);
    }
  }
  held_events_.push_back(event);
}

// A reload or navigation starts holding events again, since the new document has no listeners yet.
// WebKit reports a finish after a failed load too, so the queue does not wait forever.
void GtkWebviewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  if (load == WEBKIT_LOAD_STARTED) {
    window->document_loaded_ = false;
  } else if (load == WEBKIT_LOAD_FINISHED) {
    window->document_loaded_ = true;
    // The queue is moved to a local first, so the loop does not depend on the member if it changes
    // during delivery. The flag is already set, so new events no longer enter the queue.
    auto held = std::move(window->held_events_);
    window->held_events_.clear();
    for (const auto& event : held) deliver(window->web_view_, event);
  }
}

// The order matters. Handlers are disconnected first so that no further signal comes in, then the
// pointers are cleared so that a Destroyed handler calling back gets the destroyed error, and the
// owner is told last.
void GtkWebviewWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  g_signal_handlers_disconnect_by_data(window->window_, window);
  g_signal_handlers_disconnect_by_data(window->web_view_, window);
  window->window_ = nullptr;
  window->web_view_ = nullptr;
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  window->send(event);
  window->handler_ = nullptr;  // it may hold this window: break the cycle
  // The callback may drop the last reference to this object: touch nothing of it afterwards.
  auto on_destroyed = std::move(window->on_destroyed_);
  // A copy, because the label passed by reference must outlive this object if the callback
  // releases it.
  const std::string label = window->label_;
  if (on_destroyed) on_destroyed(label);
}

gboolean GtkWebviewWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  gtk_window_set_urgency_hint(window->window_, FALSE);  // attention was given
  WindowEvent event;
  event.kind = WindowEvent::Kind::Focused;
  window->send(event);
  return FALSE;
}

// A window manager learns a client's input shape only from the change notices sent while it
// manages the window (openbox reads none at the start), so a shape set before the window was
// mapped would leave the manager's frame taking the pointer: set it again once mapped.
gboolean GtkWebviewWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  if (window->ignore_cursor_) window->apply_input_shape();
  return FALSE;
}

// GTK sends this signal for moves and resizes alike, so the kind is found by comparing with the
// last geometry. Going from (100, 100) 800x600 to (120, 100) 800x600 raises Moved alone; a change
// of both raises Moved, then Resized.
gboolean GtkWebviewWindow::on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  const GdkRectangle now{configure->x, configure->y, configure->width, configure->height};
  const GdkRectangle before = window->last_geometry_;
  // Stored before any handler runs, so a handler that causes another configure event is compared
  // with the current geometry.
  window->last_geometry_ = now;
  const bool moved = now.x != before.x || now.y != before.y;
  const bool resized = now.width != before.width || now.height != before.height;
  if (moved) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
    window->send(event);
  }
  if (resized) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    window->send(event);
  }
  // A handler may have closed the window during send, so window_ is checked before it is used for
  // the frame.
  if ((moved || resized) && window->geometry_handler_ && window->window_ != nullptr) {
    GdkRectangle frame = now;
    // The geometry handler is given the outer frame, including the window manager's borders,
    // whereas the signal describes the client area. That client rectangle serves only when there
    // is no GDK window.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->window_))) gdk_window_get_frame_extents(gdk, &frame);
    auto handler = window->geometry_handler_;
    if (moved) handler(WindowEvent::Kind::Moved, frame);
    if (resized) handler(WindowEvent::Kind::Resized, frame);
  }
  return FALSE;
}

void GtkWebviewWindow::on_geometry_changed(std::function<void(WindowEvent::Kind, const GdkRectangle&)> handler) {
  geometry_handler_ = std::move(handler);
}

// Turns a geometry change into the event name and payload for pages. A move carries only the
// position and a resize only the size, both in the frame's unscaled pixels; other kinds give
// nothing.
std::optional<std::pair<std::string_view, Json>> geometry_event(const std::string& label, WindowEvent::Kind kind,
                                                                const GdkRectangle& frame) {
  if (kind == WindowEvent::Kind::Moved) {
    return std::pair{WINDOW_MOVED_EVENT, Json{{"label", label}, {"x", frame.x}, {"y", frame.y}}};
  }
  if (kind == WindowEvent::Kind::Resized) {
    return std::pair{WINDOW_RESIZED_EVENT, Json{{"label", label}, {"width", frame.width}, {"height", frame.height}}};
  }
  return std::nullopt;
}

// Connects once however often it is called, so on_motion does not run twice per movement. Presses
// need no extra connection: on_button_press is already attached and finds no edge until this flag
// is set.
void GtkWebviewWindow::enable_edge_resize() {
  if (edge_resize_ || web_view_ == nullptr) return;
  edge_resize_ = true;
  g_signal_connect(web_view_, "motion-notify-event", G_CALLBACK(on_motion), this);
}

// No edge while maximised or fullscreen: the window manager would refuse the resize.
std::optional<GdkWindowEdge> GtkWebviewWindow::edge_under(double x, double y) const {
  if (!edge_resize_ || window_ == nullptr || web_view_ == nullptr) return std::nullopt;
  if (gtk_window_is_maximized(window_)) return std::nullopt;
  GtkWidget* view = GTK_WIDGET(web_view_);
  // The pointer position and the allocated size are both relative to the web view and in unscaled
  // pixels, so they compare directly.
  return resize_edge_at(x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
}

gboolean GtkWebviewWindow::on_motion(GtkWidget* widget, GdkEventMotion* motion, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  const auto edge = window->edge_under(motion->x, motion->y);
  // The cursor is touched only when the edge changes. While the pointer moves over the page's
  // interior, both values are empty and the cursor chosen by the page stays.
  if (edge == window->cursor_edge_) return FALSE;
  window->cursor_edge_ = edge;
  GdkWindow* target = gtk_widget_get_window(widget);
  if (target == nullptr) return FALSE;
  GdkCursor* cursor = edge ? gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge)) : nullptr;
  // Off the edge the cursor is null, which removes the resize cursor. GDK takes its own reference,
  // so the one made here is released below.
  gdk_window_set_cursor(target, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
  return FALSE;  // the page still sees the pointer
}

gboolean GtkWebviewWindow::on_button_press(GtkWidget*, GdkEventButton* press, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  // Kept for every press, before the edge test, because a drag request from the page arrives after
  // this signal has ended, when GTK no longer has a current event to read.
  window->last_press_ =
      Press{press->button, static_cast<gint>(press->x_root), static_cast<gint>(press->y_root), press->time};
  // GDK sends double and triple clicks as extra events of other types; only the plain press of the
  // primary button may start a resize.
  if (press->type == GDK_BUTTON_PRESS && press->button == 1) {
    if (const auto edge = window->edge_under(press->x, press->y)) {
      gtk_window_begin_resize_drag(window->window_, *edge, static_cast<gint>(press->button),
                                   static_cast<gint>(press->x_root), static_cast<gint>(press->y_root), press->time);
      return TRUE;  // a resize, not a click on the page
    }
  }
  return FALSE;
}

// Finds the press a drag should start from: the event being handled if it is a press, else the
// last one seen on the web view, else the pointer's present position with Press's default button
// and time. Needs a live window.
GtkWebviewWindow::Press GtkWebviewWindow::drag_origin() const {
  Press press;
  if (GdkEvent* current = gtk_get_current_event()) {
    const bool is_press = current->type == GDK_BUTTON_PRESS;
    if (is_press) {
      press = Press{current->button.button, static_cast<gint>(current->button.x_root),
                    static_cast<gint>(current->button.y_root), current->button.time};
    }
    // gtk_get_current_event returns a copy owned by the caller, so it is freed on both paths after
    // its fields are read.
    gdk_event_free(current);
    if (is_press) return press;
  }
  if (last_press_) return *last_press_;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr) {
    gdk_device_get_position(pointer, nullptr, &press.x_root, &press.y_root);
  }
  return press;
}

Status GtkWebviewWindow::show() {
  return guarded(alive(), [&] { gtk_widget_show(GTK_WIDGET(window_)); });
}

Status GtkWebviewWindow::hide() {
  return guarded(alive(), [&] { gtk_widget_hide(GTK_WIDGET(window_)); });
}

Status GtkWebviewWindow::close() {
  // The result of request_close is dropped, so a close prevented by the handler is not reported as
  // an error.
  return guarded(alive(), [&] { request_close(); });
}

Status GtkWebviewWindow::set_skip_taskbar(bool skip) {
  return guarded(alive(), [&] { gtk_window_set_skip_taskbar_hint(window_, skip); });
}

Status GtkWebviewWindow::unminimize() {
  return guarded(alive(), [&] { gtk_window_deiconify(window_); });
}

Status GtkWebviewWindow::minimize() {
  return guarded(alive(), [&] { gtk_window_iconify(window_); });
}

Status GtkWebviewWindow::maximize() {
  return guarded(alive(), [&] { gtk_window_maximize(window_); });
}

Status GtkWebviewWindow::unmaximize() {
  return guarded(alive(), [&] { gtk_window_unmaximize(window_); });
}

Status GtkWebviewWindow::set_focus() {
  return guarded(alive(), [&] {
    guint32 time = gtk_get_current_event_time();
    // Outside an input event (a hand-over, an alarm) a fresh server time keeps the window
    // manager's focus-stealing rules from ignoring the request.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // The server time call exists only for X11, hence the type check. On other backends, or before
    // the window is realised, GDK_CURRENT_TIME is passed on.
    if (time == GDK_CURRENT_TIME && gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(window_, time);
  });
}

Status GtkWebviewWindow::set_ignore_cursor_events(bool ignore) {
  return guarded(alive(), [&] {
    // The wish is stored as well as applied, because on_map needs it to set the shape again.
    ignore_cursor_ = ignore;
    apply_input_shape();
  });
}

void GtkWebviewWindow::apply_input_shape() {
  // An empty input shape lets every pointer event through to the windows below; the widget
  // keeps the shape and applies it again whenever the window is realised.
  cairo_region_t* empty = ignore_cursor_ ? cairo_region_create() : nullptr;
  // An empty region and a null one mean opposite things: empty takes no input anywhere, null
  // removes the shape and gives the whole window its input back. GTK keeps its own copy, so the
  // region made here is destroyed afterwards.
  gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), empty);
  if (empty != nullptr) cairo_region_destroy(empty);
}

Status GtkWebviewWindow::set_always_on_top(bool on_top) {
  return guarded(alive(), [&] { gtk_window_set_keep_above(window_, on_top); });
}

Status GtkWebviewWindow::set_position(Position position) {
  return guarded(alive(), [&] {
    int width = 0;
    int height = 0;
    // A move does not change the size, but the monitor check needs the current one to place the
    // whole window.
    gtk_window_get_size(window_, &width, &height);
    move_onto_monitors(window_, position.x, position.y, width, height);
  });
}

Status GtkWebviewWindow::set_size(Size size) {
  return guarded(alive(), [&] { gtk_window_resize(window_, logical(size.width), logical(size.height)); });
}

// Asks for the button's present state, since a remembered press may be long over. When it cannot
// be found out, the answer is true and the drag goes ahead.
bool GtkWebviewWindow::button_held(guint button) const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (gdk == nullptr || pointer == nullptr || button < 1 || button > 5) return true;  // cannot tell
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  // GDK's button masks are consecutive bits from button 1 to 5, so button 1 shifts by 0 and button
  // 3 by 2, giving GDK_BUTTON3_MASK.
  return (mask & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

// A drag asked for after its button went up would leave the window manager's grab on, taking
// the next press: such a request starts nothing.
Status GtkWebviewWindow::start_dragging() {
  return guarded(alive(), [&] {
    const Press press = drag_origin();
    if (!button_held(press.button)) return;
    gtk_window_begin_move_drag(window_, static_cast<gint>(press.button), press.x_root, press.y_root, press.time);
  });
}

Status GtkWebviewWindow::start_resize_dragging(ResizeDirection direction) {
  return guarded(alive(), [&] {
    const Press press = drag_origin();
    // The same check as in start_dragging: a resize grab begun after the release would also wait
    // for another press.
    if (!button_held(press.button)) return;
    gtk_window_begin_resize_drag(window_, edge_of(direction), static_cast<gint>(press.button), press.x_root,
                                 press.y_root, press.time);
  });
}

Status GtkWebviewWindow::request_user_attention() {
  // The hint stays on until on_focus_in clears it.
  return guarded(alive(), [&] { gtk_window_set_urgency_hint(window_, TRUE); });
}

// GTK's unscaled pixels are multiplied by the scale factor: a frame at x = 100 on a scale 2
// display reads as 200. set_position takes unscaled values, so a reading must be divided by the
// scale before it is passed back.
Result<Position> GtkWebviewWindow::outer_position() const {
  return guarded_read(alive(), [&] {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      return Position{frame.x * scale, frame.y * scale};
    }
    // An unrealised window has no GDK window and so no frame to ask for; GTK's own idea of the
    // position is used.
    gint x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return Position{x * scale, y * scale};
  });
}

Result<Position> GtkWebviewWindow::inner_position() const {
  return guarded_read(alive(), [&] {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    gint x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
      // The origin is the top left corner of the client area in root coordinates, so it differs
      // from outer_position by the left and top borders of the frame.
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      gtk_window_get_position(window_, &x, &y);
    }
    return Position{x * scale, y * scale};
  });
}

Result<Size> GtkWebviewWindow::outer_size() const {
  return guarded_read(alive(), [&] {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      return Size{frame.width * scale, frame.height * scale};
    }
    gint width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return Size{width * scale, height * scale};
  });
}

// gtk_window_get_size leaves out the window manager's frame, so this and outer_size differ by the
// borders. The result is scaled, while set_size takes unscaled values.
Result<Size> GtkWebviewWindow::inner_size() const {
  return guarded_read(alive(), [&] {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    gint width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return Size{width * scale, height * scale};
  });
}

Result<double> GtkWebviewWindow::scale_factor() const {
  return guarded_read(alive(), [&] { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_))); });
}

Result<bool> GtkWebviewWindow::is_maximized() const {
  return guarded_read(alive(), [&] { return static_cast<bool>(gtk_window_is_maximized(window_)); });
}

Result<bool> GtkWebviewWindow::is_minimized() const {
  return guarded_read(alive(), [&] {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // The minimised state is kept on the GDK window, so a window not yet realised counts as not
    // minimised.
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

// Tells whether the widget has been shown, not whether the user can see it: a minimised or covered
// window still counts as visible.
Result<bool> GtkWebviewWindow::is_visible() const {
  return guarded_read(alive(), [&] { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))); });
}

Result<bool> GtkWebviewWindow::is_focused() const {
  return guarded_read(alive(), [&] { return static_cast<bool>(gtk_window_is_active(window_)); });
}

Result<std::string> GtkWebviewWindow::title() const {
  return guarded_read(alive(), [&] {
    const char* text = gtk_window_get_title(window_);
    // GTK returns null for a window without a title, and a std::string must not be built from
    // null.
    return std::string(text != nullptr ? text : "");
  });
}

// There is one handler at a time: a new one replaces the old, and an empty one turns events off.
// It may be called from inside the handler, because send runs a copy.
void GtkWebviewWindow::on_window_event(std::function<void(const WindowEvent&)> handler) {
  handler_ = std::move(handler);
}

}  // namespace dorvane_lib::platform::gtk
