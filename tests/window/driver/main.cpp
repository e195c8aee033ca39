// main.cpp — `tallowick-window-driver`, built with the tests only: the program in its desktop
// window, with a test's script run in the page once it has loaded (PageDriver). Usage:
// tallowick-window-driver SCRIPT.js; exits with 0 when the script ran to its end.
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/startup.hpp"
#include "page_driver.hpp"
#include "window/window_backend.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tallowick-window-driver SCRIPT.js\n");
    return 2;
  }
  std::ifstream file(argv[1]);
  if (!file.is_open()) {
    std::fprintf(stderr, "tallowick-window-driver: cannot read %s\n", argv[1]);
    return 2;
  }
  std::stringstream script;
  script << file.rdbuf();
  std::optional<window_driver::PageDriver> driver;
  app_lib::window::WindowOptions options;
  options.on_view = [&driver, text = script.str()](WebKitWebView* view, GtkWidget* window) {
    driver.emplace(view, window, text);
  };
  app_lib::window::WindowBackend backend(std::move(options));
  const int status = app_lib::run(backend);
  if (status != 0) return status;
  return driver && driver->finished() ? 0 : 1;
}
