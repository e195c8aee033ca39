// self_check.hpp — `tallowick --self-check`: once the page has loaded, checks from inside the
// page that it rendered, that local storage works, that "/ruzod/" reaches the image handler and
// that the command bridge answers (one call settled, one unknown name rejected), prints one line
// "self-check: <JSON>" on stdout and closes the window. Used by
// the window smoke test and by anyone checking an installation; normal runs never start it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace app_lib::window {

class SelfCheck {
 public:
  // Arms the check on `view`; when it ends, `window` is destroyed. A page that has not answered
  // within `timeout_seconds` fails the check. Must outlive the GTK loop that serves `view`.
  SelfCheck(WebKitWebView* view, GtkWidget* window, unsigned timeout_seconds);
  ~SelfCheck();
  SelfCheck(const SelfCheck&) = delete;
  SelfCheck& operator=(const SelfCheck&) = delete;

  bool passed() const { return passed_; }

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_result(GObject* source, GAsyncResult* result, gpointer self);
  static gboolean on_timeout(gpointer self);
  void end(bool passed, const std::string& line);

  GtkWidget* window_;
  guint timeout_ = 0;
  bool started_ = false;
  bool done_ = false;
  bool passed_ = false;
};

}  // namespace app_lib::window
