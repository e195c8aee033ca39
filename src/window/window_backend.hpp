// window_backend.hpp — the desktop backend of the shell (`tallowick`): one GTK 3 window with a
// WebKitGTK web view showing the embedded front end under "tallowick://app/". The GTK main
// thread is the UI thread: it runs the set-up step once the loop is ready and the window exists
// (before the page loads), every command call and every "ruzod" request. Closing the window
// ends the loop with exit code 0. Used by main_window.cpp and by the window tests' driver.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "shell/shell.hpp"

namespace app_lib::window {

struct WindowOptions {
  bool self_check = false;            // check page and bridge, print the outcome, close
  unsigned self_check_timeout = 30;   // seconds
  // The window tests' driver only: called once the window and its view exist, before the start
  // page loads. The delivered program never sets it.
  std::function<void(WebKitWebView*, GtkWidget*)> on_view;
};

class WindowBackend final : public shell::Backend {
 public:
  explicit WindowBackend(WindowOptions options = {});

  // Shows the window and runs the GTK loop until it is closed: 0 then (with --self-check, 0
  // only when the check passed, else 1); 1 when no display can be opened.
  int run(shell::App& app) override;

 private:
  WindowOptions options_;
};

}  // namespace app_lib::window
