// The floor of the launch benchmark (bench/launch.mjs): the least a program on the same GTK and
// WebKitGTK does to show a page. One window, made as the application makes its main window (the
// same size, background colour, web context, view settings and application scheme), loading one
// static page in the main window's base colour, as large as the application's own index.html,
// served from the embedded file table through the same scheme handler. No bridge, no bundle, no
// set-up hook, no tray, no keyring. Ends on SIGTERM or when the window closes.

#include <brotli/encode.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "app_config/context.hpp"
#include "embedded/generated.hpp"
#include "platform/gtk/app_scheme.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/web_view.hpp"

namespace {

using dorvane_lib::embedded::EmbeddedAssets;
using dorvane_lib::embedded::EmbeddedFile;

// The main window's base colour, the interface font and a panel with an e-mail field that has the
// focus, as the sign-in screen has them; nothing else.
constexpr std::string_view STYLE =
    "html, body { margin: 0; height: 100%; background: #050a1c; color: #e2e8f0; color-scheme: dark; "
    "font-family: Inter, \"Inter var\", system-ui, sans-serif; }\n"
    "main { display: flex; align-items: center; justify-content: center; height: 100%; }\n"
    "section { display: flex; flex-direction: column; gap: 16px; width: 400px; padding: 32px; background: #0f172a; "
    "border: 1px solid #334155; border-radius: 16px; }\n"
    "h1 { font-size: 24px; font-weight: 600; margin: 0; }\n"
    "input { padding: 8px 12px; font: inherit; color: inherit; background: #020617; border: 1px solid #334155; "
    "border-radius: 8px; }\n";

std::string page(std::size_t size) {
  std::string text =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Floor</title>"
      "<link rel=\"stylesheet\" href=\"/floor.css\"></head><body><main><section><h1>Sign in</h1>"
      "<input type=\"email\" autofocus placeholder=\"you@example.com\"></section></main></body></html>\n";
  // Padded with a comment to the size of the application's page.
  if (text.size() + 8 < size) text += "<!--" + std::string(size - text.size() - 8, ' ') + "-->\n";
  return text;
}

std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

}  // namespace

int main() {
  ::setenv("GDK_BACKEND", "x11", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "launch floor: no display\n");
    return 1;
  }
  const auto* own = dorvane_lib::embedded::find_embedded_file(dorvane_lib::generated::embedded_assets(), "/index.html");
  static const std::string html = page(own != nullptr ? own->size : 0);
  static const std::string html_brotli = brotli(html);
  static const std::string css_brotli = brotli(STYLE);
  static const std::array<EmbeddedFile, 2> files{{
      {"/floor.css", "text/css", reinterpret_cast<const unsigned char*>(css_brotli.data()), css_brotli.size(),
       STYLE.size()},
      {"/index.html", "text/html", reinterpret_cast<const unsigned char*>(html_brotli.data()), html_brotli.size(),
       html.size()},
  }};
  static auto context = dorvane_lib::app_config::build_context(EmbeddedAssets{files, {}, {}});
  context.injected_scripts.clear();
  auto spec = context.windows.front();
  spec.url = std::string(dorvane_lib::platform::gtk::APP_ORIGIN) + "/index.html";

  namespace gtk = dorvane_lib::platform::gtk;
  WebKitWebContext* web_context = gtk::new_web_context(context, false, {});
  std::set<std::string_view> missing;
  WebKitWebView* view = gtk::new_web_view(web_context, context, spec, false, missing);
  GtkWindow* window = gtk::build_toplevel(spec, view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show(GTK_WIDGET(window));
  gtk_main();
  return 0;
}
