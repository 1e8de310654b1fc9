#include "lib/run.hpp"

#include <pthread.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app_config/context.hpp"
#include "app_config/embedded.hpp"
#include "lib/commands.hpp"
#include "lib/lifecycle.hpp"
#include "lib/setup.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/log.hpp"

namespace dorvane_lib {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8'388'608;
constexpr int STARTUP_FAILURE_STATUS = 101;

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

struct ContextJob {
  platform::EmbeddedAssets assets;
  std::optional<platform::AppContext> context;  // empty when the body failed
  std::string failure;
};

void* context_thread_main(void* raw) {
  auto& job = *static_cast<ContextJob*>(raw);
  pthread_setname_np(pthread_self(), "gen-app-context");
  try {
    job.context = app_config::context_thread(job.assets);
  } catch (const std::exception& error) {
    job.failure = error.what();
  } catch (...) {
    job.failure = "unknown exception";
  }
  return nullptr;
}

[[noreturn]] void fail_thread_creation(int error) {
  platform::eprintln("unable to create thread with 8MiB stack: {}", std::strerror(error));
  std::exit(STARTUP_FAILURE_STATUS);
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
platform::AppContext build_context_on_thread() {
  ContextJob job{generated::embedded_assets(), std::nullopt};
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) fail_thread_creation(error);
  if (int error = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_BYTES); error != 0) {
    fail_thread_creation(error);
  }
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fail_thread_creation(error);
  pthread_join(thread, nullptr);
  if (!job.context) {
    platform::eprintln("the generated application context panicked during creation: {}", job.failure);
    std::exit(STARTUP_FAILURE_STATUS);
  }
  return std::move(*job.context);
}

}  // namespace

void run() {
  std::setlocale(LC_ALL, "");
  // Overlay windows need positions, always-on-top and input shapes, which Wayland withholds.
  ::setenv("GDK_BACKEND", "x11", 0);
  auto spec = application_spec();
  auto context = build_context_on_thread();
  std::exit(platform::gtk::run(std::move(spec), std::move(context)));
}

}  // namespace dorvane_lib
