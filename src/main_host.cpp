// main_host.cpp — `tallowick-host`: the program without a window, served over HTTP on
// 127.0.0.1 to a browser or a test driver. Usage: tallowick-host [--port N] (0, the default,
// lets the system pick a free port; the line "listening on http://127.0.0.1:PORT" tells which).
// Ends with code 0 on SIGINT or SIGTERM; 2 for a bad command line.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/startup.hpp"
#include "host/host_backend.hpp"

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

int usage(const char* message) {
  std::fprintf(stderr, "tallowick-host: %s\nusage: tallowick-host [--port N]\n", message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<std::string_view> value;
    if (arg == "--port") {
      if (i + 1 >= argc) return usage("--port needs a number");
      value = argv[++i];
    } else if (arg.rfind("--port=", 0) == 0) {
      value = arg.substr(std::strlen("--port="));
    } else if (arg == "--help" || arg == "-h") {
      std::printf("usage: tallowick-host [--port N]\n");
      return 0;
    } else {
      return usage("unknown argument");
    }
    auto parsed = parse_port(*value);
    if (!parsed) return usage("--port needs a number from 0 to 65535");
    port = *parsed;
  }
  app_lib::host::HostBackend backend(port);
  return app_lib::run(backend);
}
