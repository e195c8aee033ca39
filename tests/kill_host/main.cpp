// main.cpp — `tallowick-host-kill-test`, built with the tests only: the headless host with the
// writing jobs' test points armed. TALLOWICK_TEST_KILL=<point>:<n> raises SIGKILL in this process
// at the n-th passage (from 1) of the named point ("after_first_commit", "game_write",
// "plan_step", "before_second_commit", ...; fm_core/common/test_point.hpp), so the kill tests can
// replay a death at every step of a write; TALLOWICK_TEST_STALL=<point>:<n>:<ms> sleeps there
// instead, so a test can act while a write is under way. Without either it is the plain host.
// The delivered programs install no test point hook at all.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <string_view>

#include "app/startup.hpp"
#include "fm_core/common/test_point.hpp"
#include "host/host_backend.hpp"

namespace {

// Set once in main, before any job runs.
std::string g_point;            // the point watched
long g_at = 0;                  // the passage that acts
long g_stall_ms = -1;           // -1: kill; else sleep this long
std::atomic<long> g_passed{0};  // passages of g_point so far

void act_at_point(std::string_view point) {
  if (point != g_point || g_passed.fetch_add(1) + 1 != g_at) return;
  if (g_stall_ms < 0) ::raise(SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(g_stall_ms));
}

// "<point>:<n>" or "<point>:<n>:<ms>"; false for anything else.
bool parse_spec(const char* spec, bool with_ms) {
  if (spec == nullptr) return false;
  std::string text(spec);
  if (with_ms) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    g_stall_ms = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    text.resize(colon);
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  g_point = text.substr(0, colon);
  g_at = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  return g_at > 0;
}

void arm_from_environment() {
  if (parse_spec(std::getenv("TALLOWICK_TEST_KILL"), false) ||
      parse_spec(std::getenv("TALLOWICK_TEST_STALL"), true))
    fm_core::set_test_point_hook(act_at_point);
}

}  // namespace

// Serves on the port given as "--port N" (default 0), as the plain host does.
int main(int argc, char** argv) {
  arm_from_environment();
  unsigned long port = 0;
  if (argc == 3 && std::string(argv[1]) == "--port") port = std::strtoul(argv[2], nullptr, 10);
  app_lib::host::HostBackend backend(static_cast<std::uint16_t>(port));
  return app_lib::run(backend);
}
