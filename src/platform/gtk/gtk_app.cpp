/*
 * Runs the application on the GTK main loop and implements App on top of it. The free function run
 * initialises GTK and creates one GtkApp, whose own run sets up plug-ins, web context and
 * configured windows before gtk_main; setup then runs from the first high-priority idle callback.
 * Work for GTK from other threads is queued onto the loop, and a mutex guards the window map. Page
 * calls that arrive before setup succeeds wait in queued_. Signals, desktop endings and exit
 * requests go to on_run_event, and the Exit event follows once the loop has returned.
 */
#include "platform/gtk/gtk_app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/bridge.hpp"
#include "platform/gtk/app_scheme.hpp"
#include "platform/gtk/automation.hpp"
#include "platform/gtk/desktop_requests.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/page_channel.hpp"
#include "platform/gtk/paths.hpp"
#include "platform/gtk/session_client.hpp"
#include "platform/gtk/shutdown_delay.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/termination_signals.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/tray_host.hpp"
#include "platform/gtk/web_view.hpp"
#include "platform/log_file.hpp"
#include "support/file_descriptor.hpp"
#include "support/format.hpp"
#include "support/log.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

constexpr std::string_view LOG_TARGET = "dorvane_lib";

// The framework could not build the application: one line on standard error, then status 101.
int build_failure(std::string_view error) {
  eprintln("error: the application could not be built: {}", error);
  return STARTUP_FAILURE_STATUS;
}

// Runs a queued task, keeping exceptions from unwinding into GLib.
void run_guarded(const std::function<void()>& task, std::string_view what) {
  try {
    task();
  } catch (const std::exception& error) {
    eprintln("{}: {}", what, error.what());
  } catch (...) {
    eprintln("{}: unknown exception", what);
  }
}

class GtkApp final : public App {
 public:
  // The constructing thread becomes the main thread for every later check, so it must be the one
  // that calls run and so gtk_main.
  GtkApp(AppSpec spec, AppContext context, std::string startup_id)
      : spec_(std::move(spec)),
        context_(std::move(context)),
        main_thread_(std::this_thread::get_id()),
        automation_(automation_requested()),
        startup_id_(std::move(startup_id)) {}

  int run();

  // ---- App ----
  const AppContext& context() const override { return context_; }

  WindowPtr get_webview_window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  // The answer is a snapshot: the lock is released on return, and the shared pointers keep a
  // window object alive even if it leaves the map meanwhile.
  std::vector<WindowPtr> windows() override {
    std::lock_guard lock(windows_mutex_);
    std::vector<WindowPtr> all;
    for (const auto& [label, window] : windows_) all.push_back(window);
    return all;
  }

  Result<WindowPtr> create_webview_window_impl(const WindowConfig& options) override {
    auto url = window_url(context_, options.url);
    if (!url) return make_error(url.error());
    WindowConfig spec = options;
    spec.url = *url;
    return WindowPtr(open_window(spec));
  }

  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    // The event is prepared on the calling thread, so a failure goes back to the caller. The label
    // is copied and looked up only when the task runs; if the window is gone by then, nothing is
    // delivered and the Status is still a success.
    auto prepared = page_event(event, payload);
    if (!prepared) return make_error(prepared.error());
    return on_main([this, label = std::string(label), prepared = std::move(*prepared)] {
      if (auto window = find_window(label)) window->deliver_event(prepared);
    });
  }

  Status emit_all(std::string_view event, const Json& payload) override {
    auto prepared = page_event(event, payload);
    if (!prepared) return make_error(prepared.error());
    return on_main([this, prepared = std::move(*prepared)] {
      // all_windows answers a copy, so windows_mutex_ is not held during delivery and a handler
      // may look up or close windows.
      for (const auto& window : all_windows()) window->deliver_event(prepared);
    });
  }

  // On the main thread the handler has decided by the time this returns; from another thread the
  // request is only queued, and the caller does not learn the outcome.
  void request_exit(int code) override {
    const auto status = on_main([this, code] { run_exit_request(code); });
    if (!status) eprintln("request_exit: {}", status.error());
  }

  // Linux has no activation policy: every window may come to the front already.
  Status set_activation_policy_regular() override { return {}; }

  void set_shutdown_delay(bool held) override {
    const auto status = on_main([this, held] {
      // There is no shutdown delay until watch_desktop_end has run, and a call before that has no
      // effect.
      if (shutdown_delay_) shutdown_delay_->set_held(held);
    });
    if (!status) eprintln("set_shutdown_delay: {}", status.error());
  }

  // The running lock stays held, so a launch from now on waits for this process to end.
  void stop_taking_launches() override {
    const auto status = on_main([this] {
      if (!listener_) return;
      listener_.reset();
      log_info(LOG_TARGET, "single-instance: the application is ending; later launches wait for it");
    });
    if (!status) eprintln("stop_taking_launches: {}", status.error());
  }

  Result<std::filesystem::path> app_log_dir() override { return gtk::app_log_dir(context_.identity.identifier); }

  Status notify(const Notification& notification) override {
    if (on_main_thread()) return show_notification(notification);
    // Off the main thread the returned Status says only that the task was queued; a later failure
    // is printed. The lambda takes a copy because the caller's notification may be gone by then.
    return run_on_main_thread([notification] {
      if (auto status = show_notification(notification); !status) eprintln("notify: {}", status.error());
    });
  }

  Status open_url(std::string_view url) override {
    if (on_main_thread()) return launch_url(std::string(url));
    return run_on_main_thread([url = std::string(url)] {
      if (auto status = launch_url(url); !status) eprintln("open_url: {}", status.error());
    });
  }

  Result<MenuItem> create_menu_item(const MenuItem& item) override {
    if (item.id.empty()) return make_error("a menu item needs an id");
    return item;
  }

  Result<Menu> create_menu(const std::vector<MenuItem>& items) override { return Menu{items}; }

  Status build_tray_impl(TrayConfig config) override {
    auto tray = Tray::build(std::move(config), context_.identity.identifier);
    if (!tray) return make_error(tray.error());
    // The old tray is replaced only after the new one was built, so a failed build leaves it in
    // place.
    tray_ = std::move(*tray);
    return {};
  }

  bool has_tray_host() override { return tray_host_ && tray_host_->present(); }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  Status run_on_main_thread(std::function<void()> task) override {
    if (!task) return make_error("run_on_main_thread: no task");
    auto* queued = new std::function<void()>(std::move(task));
    // g_idle_add_full may be called from any thread. The default priority puts the task ahead of
    // GTK's redraws, which an ordinary idle callback would wait for. The destroy callback owns the
    // deletion, so the task is freed even if its source is removed before it runs.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
          run_guarded(*static_cast<std::function<void()>*>(data), "main-thread task failed");
          return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return {};
  }

  Status run_on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    if (!task) return make_error("run_on_main_thread_after: no task");
    // The count is cast to an unsigned type below, where -1 would become 4294967295 ms, a wait of
    // about 49 days. Zero is allowed and runs on a later turn of the loop.
    if (delay.count() < 0) return make_error("run_on_main_thread_after: negative delay");
    auto* queued = new std::function<void()>(std::move(task));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) {
          run_guarded(*static_cast<std::function<void()>*>(data), "main-thread task failed");
          return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return {};
  }

 private:
  // SIGTERM, SIGINT and SIGHUP reach the run-event handler on the loop, every time one arrives: held
  // ones (hold_termination_signals) through a signalfd, and ones that a thread with them
  // unblocked takes (TerminationSignalsReleased) through GLib's handler.
  void watch_termination_signals() {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      // Each record is allocated separately, so the pointer GLib keeps stays valid when the vector
      // grows.
      termination_signals_.push_back(std::make_unique<SignalWatch>(SignalWatch{this, signal}));
      g_unix_signal_add(signal, on_termination_signal, termination_signals_.back().get());
    }
    const sigset_t set = termination_signal_set();
    // Non-blocking mode lets on_held_termination_signal read until nothing is left; a blocking
    // read would stop the main loop there.
    const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
      // Unheld on this thread, GLib's handler takes them; the helpers started from now on end
      // with a signal to the whole group again.
      log_warn(LOG_TARGET, "signals: no signalfd ({}): termination signals are taken unheld", std::strerror(errno));
      const sigset_t held = termination_signal_set();
      pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
      return;
    }
    g_unix_fd_add(fd, G_IO_IN, on_held_termination_signal, this);
  }

  // logind's shutdown and the session manager's end of the session take the way of a signal,
  // through the run-event handler.
  void watch_desktop_end() {
    // The lambda captures only `this` and is copied into the three callbacks, so they stay valid
    // after this function returns.
    const auto send = [this](RunEvent::DesktopEnd end) {
      RunEvent event;
      event.kind = RunEvent::Kind::DesktopEnding;
      event.desktop_end = end;
      send_run_event(event);
    };
    shutdown_delay_ =
        std::make_unique<ShutdownDelay>(context_.identity.product_name, [send] { send(RunEvent::DesktopEnd::Shutdown); });
    session_client_ = std::make_unique<SessionClient>(
        context_.identity.identifier, startup_id_, [send] { send(RunEvent::DesktopEnd::LogOut); },
        [send] { send(RunEvent::DesktopEnd::Stop); });
  }

  // A GLib callback gets a single pointer, so the application and the signal number travel
  // together.
  struct SignalWatch {
    GtkApp* app;
    int signal;
  };

  void send_termination_signal(int signal) {
    RunEvent event;
    event.kind = RunEvent::Kind::TerminationSignal;
    event.signal_number = signal;
    send_run_event(event);
  }

  static gboolean on_termination_signal(gpointer data) {
    const auto* watch = static_cast<SignalWatch*>(data);
    watch->app->send_termination_signal(watch->signal);
    // The source stays installed, so a second Ctrl+C reaches the handler as well.
    return G_SOURCE_CONTINUE;
  }

  // Pending signals of one kind merge into one, so a read finds at most one of each.
  static gboolean on_held_termination_signal(gint fd, GIOCondition, gpointer data) {
    signalfd_siginfo info{};
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      static_cast<GtkApp*>(data)->send_termination_signal(static_cast<int>(info.ssi_signo));
    }
    return G_SOURCE_CONTINUE;
  }

  // Runs `task` now on the main thread, or queues it from any other.
  Status on_main(std::function<void()> task) {
    // On the main thread the task has finished when this returns, so callers see its effect at
    // once. An exception in it is printed and does not turn the Status into a failure.
    if (on_main_thread()) {
      run_guarded(task, "main-thread task failed");
      return {};
    }
    return run_on_main_thread(std::move(task));
  }

  std::shared_ptr<GtkWebviewWindow> find_window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  std::vector<std::shared_ptr<GtkWebviewWindow>> all_windows() {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::shared_ptr<GtkWebviewWindow>> all;
    for (const auto& [label, window] : windows_) all.push_back(window);
    return all;
  }

  void run_exit_request(int code) {
    bool prevented = false;
    RunEvent event;
    event.kind = RunEvent::Kind::ExitRequested;
    event.exit_code = code;
    // The callback refers to a local variable, so the handler must call it before returning and
    // must not keep it. If the handler throws before calling it, the exit goes ahead.
    event.prevent_exit = [&prevented] { prevented = true; };
    send_run_event(event);
    if (prevented) return;
    // Stored only for an exit that goes through; run reads it after gtk_main returns, both for the
    // Exit event and for the process status.
    exit_code_ = code;
    gtk_main_quit();
  }

  void send_run_event(RunEvent& event) {
    if (!spec_.on_run_event) return;
    run_guarded([&] { spec_.on_run_event(*this, event); }, "run-event handler failed");
  }

  // ---- Plug-ins ----

  void set_up_log() {
    // A failure here is printed and the start goes on without the log file.
    auto dir = app_log_dir();
    if (!dir) {
      eprintln("log: app_log_dir failed: {}", dir.error());
      return;
    }
    auto file = LogFile::open(*dir, spec_.log);
    if (!file) {
      eprintln("log: opening the log file failed: {}", file.error());
      return;
    }
    set_log_sink(*file);
    // The log has no console target: say once where it goes.
    std::printf("%s log: %s\n", context_.identity.product_name.c_str(), (*file)->path().c_str());
    std::fflush(stdout);
  }

  // True when a running instance took over and this process should end.
  bool set_up_single_instance() {
    auto dir = runtime_dir(context_.identity.identifier);
    if (!dir) {
      eprintln("single-instance: no hand-over channel: {}", dir.error());
      return false;
    }
    const auto socket_path = *dir / std::string(SINGLE_INSTANCE_SOCKET_NAME);
    auto channel = open_channel(socket_path, current_handover());
    switch (channel.kind) {
      case Channel::Kind::HandedOver: return true;
      case Channel::Kind::Unavailable:
        eprintln("single-instance: no hand-over channel: {}", channel.reason);
        return false;
      case Channel::Kind::Listening:
        // The lock and the listener have separate owners, so the listener can be dropped while the
        // lock stays held.
        running_lock_.reset(channel.running_lock_fd);
        listener_ = std::make_unique<HandoverListener>(channel.listen_fd, socket_path, [this](Handover handover) {
          if (!spec_.on_second_instance) return;
          run_guarded([&] { spec_.on_second_instance(*this, handover.args, handover.cwd); },
                      "second-instance handler failed");
        });
        return false;
    }
    return false;
  }

  // ---- Web views ----

  void set_up_web_context() {
    // The view is looked up by label at each request, so the answer is nullptr before the first
    // window is opened and after it has closed.
    web_context_ = new_web_context(context_, automation_, [this]() -> WebKitWebView* {
      if (context_.windows.empty()) return nullptr;
      auto window = find_window(context_.windows.front().label);
      return window ? window->web_view() : nullptr;
    });
  }

  // `spec.url` is the absolute address, already checked.
  std::shared_ptr<GtkWebviewWindow> open_window(const WindowConfig& spec) {
    WebKitWebView* view = new_web_view(web_context_, context_, spec, automation_, missing_features_);
    GtkWindow* toplevel = build_toplevel(spec, view);
    auto window = std::make_shared<GtkWebviewWindow>(spec.label, toplevel, view,
                                                     [this](const std::string& label) { forget_window(label); });
    if (draws_own_title_bar(spec) && spec.resizable) window->enable_edge_resize();
    window->on_geometry_changed([this, label = spec.label](WindowEvent::Kind kind, const GdkRectangle& frame) {
      const auto event = geometry_event(label, kind, frame);
      // A change for which geometry_event gives no event is dropped. The others go only to the
      // page of the window that moved or was resized.
      if (!event) return;
      if (auto status = emit_to(label, event->first, event->second); !status) {
        eprintln("window {}: emit {} failed: {}", label, event->first, status.error());
      }
    });
    receive_page_calls(window, context_, main_thread_, [this](PageCall call) {
      if (ready_) {
        dispatch(call);
      } else {
        queued_.push_back(std::move(call));  // setup has not finished yet
      }
    });
    {
      std::lock_guard lock(windows_mutex_);
      windows_[spec.label] = window;
    }
    // Loading starts last: the page-call receiver is installed and the window is in the map, so
    // the page's first message and any event for its label find their way.
    webkit_web_view_load_uri(view, spec.url.c_str());
    if (spec.visible) gtk_widget_show(GTK_WIDGET(toplevel));
    return window;
  }

  void forget_window(const std::string& label) {
    {
      // The lock ends with this block because emit_all takes the same non-recursive mutex on this
      // thread and would deadlock. Erasing first also keeps the closed window out of the
      // receivers.
      std::lock_guard lock(windows_mutex_);
      windows_.erase(label);
    }
    if (auto status = emit_all(WINDOW_DESTROYED_EVENT, Json{{"label", label}}); !status) {
      eprintln("window {}: emit {} failed: {}", label, WINDOW_DESTROYED_EVENT, status.error());
    }
  }

  void dispatch(const PageCall& message) {
    // The message holds its window weakly, so a call that waited in queued_ while its window
    // closed ends on the next line without reaching the command handler.
    auto window = message.window.lock();
    if (!window || window->web_view() == nullptr) return;  // the reply's destructor answers
    auto pending = message.reply;
    // A command may answer later and from any thread: the lambda shares ownership of the pending
    // reply, and on_main brings the answer back to the main thread.
    Invoke::Reply reply = [this, pending](bool ok, const Json& value) {
      auto text = reply_text(ok, value);
      (void)on_main([pending, text = std::move(text)] { pending->answer(text); });
    };
    run_guarded([&] { dispatch_page_message(*this, spec_.on_command, window, message.text, reply); },
                "page call failed");
  }

  // ---- Loop ----

  static gboolean on_loop_ready(gpointer data) {
    static_cast<GtkApp*>(data)->loop_ready();
    return G_SOURCE_REMOVE;
  }

  void loop_ready() {
    Status status;
    if (spec_.setup) {
      try {
        status = spec_.setup(*this);
      } catch (const std::exception& error) {
        status = make_error(error.what());
      }
    }
    if (!status) {
      eprintln("error while running the application: setup failed: {}", status.error());
      // ready_ stays false, so queued page calls are not dispatched. The loop ends through the
      // usual path, and the Exit event carries this status.
      exit_code_ = STARTUP_FAILURE_STATUS;
      gtk_main_quit();
      return;
    }
    // Set before the queue is drained, so a call that comes in meanwhile is dispatched directly
    // and is not left behind in queued_.
    ready_ = true;
    if (!has_render_node()) {
      log_info(LOG_TARGET, "web view: no GPU render node: pages are drawn without accelerated compositing");
    }
    for (const auto feature : missing_features_) {
      log_warn(LOG_TARGET, "web view: this WebKitGTK has no feature {}: a hidden page may be throttled", feature);
    }
    // The calls are moved to a local vector and dispatched in order of arrival, before the Ready
    // event.
    auto queued = std::move(queued_);
    for (const auto& message : queued) dispatch(message);
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    send_run_event(ready);
  }

  void set_default_icon() {
    const RgbaImage& icon = context_.default_icon;
    // RGBA takes four bytes a pixel, so a 32 by 32 icon needs exactly 4096; any other size would
    // let the pixbuf read past the data or show a skewed image. The cast makes the multiplication
    // run in size_t.
    if (icon.width == 0 || icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
    // The pixbuf borrows the pixels and has no release function, which works because context_
    // lives as long as the application. A row is width * 4 bytes, 128 for a 32-pixel icon.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  AppSpec spec_;
  // Must keep its address and contents: the default icon points into its pixels, and the web
  // context is built with a reference to it.
  const AppContext context_;
  const std::thread::id main_thread_;
  const bool automation_;
  WebKitWebContext* web_context_ = nullptr;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWebviewWindow>, std::less<>> windows_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<TrayHostWatch> tray_host_;
  std::unique_ptr<HandoverListener> listener_;
  support::FileDescriptor running_lock_;  // kept until the process ends (the GtkApp is never freed)
  std::vector<PageCall> queued_;
  bool ready_ = false;
  std::set<std::string_view> missing_features_;
  std::vector<std::unique_ptr<SignalWatch>> termination_signals_;
  std::unique_ptr<ShutdownDelay> shutdown_delay_;
  std::unique_ptr<SessionClient> session_client_;
  const std::string startup_id_;  // DESKTOP_AUTOSTART_ID, or empty
  int exit_code_ = 0;
};

// Plug-ins are set up in the order the spec lists them, so a Log listed after SingleInstance is
// not opened by a launch that hands over.
int GtkApp::run() {
  for (const auto plugin : spec_.plugins) {
    switch (plugin) {
      case PluginKind::Opener: break;
      case PluginKind::Log: set_up_log(); break;
      case PluginKind::Notification: notify_init(context_.identity.product_name.c_str()); break;
      case PluginKind::SingleInstance:
        // The running instance has taken the arguments; this process ends with success before it
        // opens a window.
        if (set_up_single_instance()) return 0;
        break;
    }
  }
  set_default_icon();
  tray_host_ = std::make_unique<TrayHostWatch>([this] {
    RunEvent lost;
    lost.kind = RunEvent::Kind::TrayHostLost;
    send_run_event(lost);
  });
  set_up_web_context();
  for (const auto& config : context_.windows) {
    auto url = window_url(context_, config.url);
    // One refused address ends the whole start with the build-failure status, before the loop runs
    // and before setup.
    if (!url) {
      return build_failure(support::format("window {}: {}", config.label, url.error()));
    }
    WindowConfig spec = config;
    spec.url = *url;
    open_window(spec);
  }
  watch_termination_signals();
  watch_desktop_end();
  // High priority puts setup ahead of tasks already queued at the default priority, such as those
  // from run_on_main_thread.
  g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, this, nullptr);
  gtk_main();
  // Ending: a launch from now on waits for this process to go (it holds the running lock until
  // then) instead of handing over to it.
  listener_.reset();
  RunEvent exit;
  exit.kind = RunEvent::Kind::Exit;
  exit.exit_code = exit_code_;
  send_run_event(exit);
  // The desktop's waits end here, after the release the shell ran before the exit.
  shutdown_delay_->set_held(false);
  session_client_->answer_owed_end();
  return exit_code_;
}

}  // namespace

int run(AppSpec spec, AppContext context) {
  // Set before GTK starts, because GDK takes the window class from the program name during
  // initialisation.
  g_set_prgname(context.identity.executable_name.c_str());
  g_set_application_name(context.identity.product_name.c_str());
  // The session manager's name for this start; the programs the application starts get none.
  const char* autostart = g_getenv("DESKTOP_AUTOSTART_ID");
  // Copied before the variable is removed, since the pointer from g_getenv may not survive
  // g_unsetenv.
  std::string startup_id = autostart != nullptr ? autostart : "";
  g_unsetenv("DESKTOP_AUTOSTART_ID");
  // The checking form answers false without a usable display, where gtk_init would end the process
  // itself, so the failure can be reported with the application's own message and status.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    return build_failure(
        support::format("cannot open display {}", display != nullptr ? display : "(DISPLAY is unset)"));
  }
  // Never freed: native threads (alarms, the overlay server) may still hold the App while the
  // process ends.
  auto* app = new GtkApp(std::move(spec), std::move(context), std::move(startup_id));
  return app->run();
}

}  // namespace dorvane_lib::platform::gtk
