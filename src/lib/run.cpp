#include "lib/run.hpp"

#include <clocale>
#include <cstdlib>
#include <utility>

#include "app_config/context.hpp"
#include "embedded/generated.hpp"
#include "lib/commands.hpp"
#include "lib/context_thread.hpp"
#include "lib/lifecycle.hpp"
#include "lib/setup.hpp"
#include "platform/gtk/gtk_app.hpp"

namespace dorvane_lib {

namespace {

platform::AppSpec application_spec() {
  platform::AppSpec spec;
  spec.plugins = {platform::PluginKind::Opener, platform::PluginKind::Log, platform::PluginKind::Notification,
                  platform::PluginKind::SingleInstance};
  spec.log = platform::LogSettings{"Dorvane", 10'485'760};
  spec.on_second_instance = on_second_instance;
  spec.on_command = handle_command;
  spec.setup = setup_app;
  spec.on_run_event = handle_run_event;
  return spec;
}

}  // namespace

void run() {
  // Before any thread starts, so that every thread and every helper process inherits it.
  platform::gtk::hold_termination_signals();
  std::setlocale(LC_ALL, "");
  // Overlay windows need positions, always-on-top and input shapes, which Wayland withholds.
  ::setenv("GDK_BACKEND", "x11", 0);
  auto spec = application_spec();
  auto context = build_context_on_thread([] { return app_config::context_thread(generated::embedded_assets()); });
  std::exit(platform::gtk::run(std::move(spec), std::move(context)));
}

}  // namespace dorvane_lib
