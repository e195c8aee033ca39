// main_window.cpp — `tallowick`: the program in its desktop window. Usage: tallowick
// [--self-check] (the check opens the window, tests the page and the command bridge, prints one
// "self-check:" line and exits with 0 when both work).
#include <cstdio>
#include <string_view>

#include "app/startup.hpp"
#include "window/window_backend.hpp"

int main(int argc, char** argv) {
  app_lib::window::WindowOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--self-check") {
      options.self_check = true;
    } else {
      std::fprintf(stderr, "tallowick: unknown argument %s\nusage: tallowick [--self-check]\n",
                   argv[i]);
      return 2;
    }
  }
  app_lib::window::WindowBackend backend(options);
  return app_lib::run(backend);
}
