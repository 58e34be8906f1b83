// The bare engine the start-up bench compares the program with: one GTK
// window holding one WebKit web view that opens one address. Nothing else
// is set up, so whatever the program costs beyond this is the shell's own.
//
//   shell-bare-webview [--cert FILE] [--size WxH] [--maximized] URL
//
// --cert trusts FILE for "localhost" and "127.0.0.1" only, as the program's
// test build does; TLS errors are never ignored.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

struct Options {
  const char* cert = nullptr;
  int width = 1280;  // the program's own default inner size
  int height = 800;
  bool maximized = false;
  const char* url = nullptr;
};

bool parse(int argc, char** argv, Options& out) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--cert" && i + 1 < argc) {
      out.cert = argv[++i];
    } else if (arg == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &out.width, &out.height) != 2 || out.width < 1 || out.height < 1)
        return false;
    } else if (arg == "--maximized") {
      out.maximized = true;
    } else if (!arg.starts_with("--") && !out.url) {
      out.url = argv[i];
    } else {
      return false;
    }
  }
  return out.url != nullptr;
}

void trust_certificate(WebKitWebContext* context, const char* file) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(file, &error);
  if (!certificate) {
    std::fprintf(stderr, "shell-bare-webview: cannot load %s: %s\n", file, error->message);
    std::exit(2);
  }
  for (const char* host : {"localhost", "127.0.0.1"})
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
  g_object_unref(certificate);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: shell-bare-webview [--cert FILE] [--size WxH] [--maximized] URL\n");
    return 2;
  }
  gtk_init(nullptr, nullptr);

  WebKitWebContext* context = webkit_web_context_new();
  if (options.cert) trust_certificate(context, options.cert);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (options.maximized) gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url);
  gtk_main();
  g_object_unref(context);
  return 0;
}
