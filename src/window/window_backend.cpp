// window_backend.cpp — builds the window and the web view from the App's window settings, keeps
// the view on the app's own origin (every other navigation and every new-window request is
// refused), registers the schemes and the command bridge, runs the set-up step from the loop's
// first idle turn and only then loads the start page. Runs on the GTK main thread throughout.
#include "window/window_backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

#include "shell/assets.hpp"
#include "window/command_bridge.hpp"
#include "window/gobject_ptr.hpp"
#include "window/schemes.hpp"
#include "window/self_check.hpp"

namespace app_lib::window {

namespace {

struct Startup {
  shell::App* app;
  WebKitWebView* view;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default handling
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The window icon from the embedded "/favicon.png"; none when it is missing or unreadable.
void set_icon(GtkWindow* window) {
  const shell::Asset icon = shell::lookup_asset("/favicon.png");
  if (icon.path != "/favicon.png") return;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  const bool read =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon.body.data()),
                              icon.body.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!read) return;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
    gtk_window_set_icon(window, pixbuf);
  }
}

GtkWidget* make_window(const shell::WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  set_icon(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

WebKitWebView* make_view(shell::App& app) {
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
  register_schemes(context.get(), app);
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), nullptr));
  install_command_bridge(content.get(), view, app);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  return view;
}

// The loop's first idle turn: the set-up step, then the start page.
gboolean start(gpointer data) {
  auto* startup = static_cast<Startup*>(data);
  startup->app->run_setup();
  webkit_web_view_load_uri(startup->view, kStartUri);
  return G_SOURCE_REMOVE;
}

}  // namespace

WindowBackend::WindowBackend(WindowOptions options) : options_(std::move(options)) {}

int WindowBackend::run(shell::App& app) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "running the application failed: cannot open a display\n");
    return 1;
  }
  GtkWidget* window = make_window(app.config().window);
  WebKitWebView* view = make_view(app);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  std::optional<SelfCheck> check;
  if (options_.self_check) check.emplace(view, window, options_.self_check_timeout);
  if (options_.on_view) options_.on_view(view, window);

  // SIGINT and SIGTERM close the window like the user would: the loop ends with code 0.
  for (int signal_number : {SIGINT, SIGTERM}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(data));
          return G_SOURCE_REMOVE;
        },
        window);
  }
  gtk_widget_show_all(window);
  Startup startup{&app, view};
  g_idle_add(start, &startup);
  gtk_main();
  if (check) return check->passed() ? 0 : 1;
  return 0;
}

}  // namespace app_lib::window
