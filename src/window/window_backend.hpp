// window_backend.hpp — the desktop backend of the shell (`tallowick`): one GTK 3 window with a
// WebKitGTK web view showing the embedded front end under "tallowick://app/". The GTK main
// thread is the UI thread: it runs the set-up step once the loop is ready and the window exists
// (before the page loads), every command call and every "ruzod" request. Closing the window
// ends the loop with exit code 0. Used by main_window.cpp only.
#pragma once

#include "shell/shell.hpp"

namespace app_lib::window {

struct WindowOptions {
  bool self_check = false;            // check page and bridge, print the outcome, close
  unsigned self_check_timeout = 30;   // seconds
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
