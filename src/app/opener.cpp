// opener.cpp — starts xdg-open with posix_spawnp and reaps it on a short-lived thread, so the
// UI thread never waits for the desktop's file browser.
#include "app/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace app_lib {

fm_core::Status XdgOpener::open_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::absolute(path, ec);
  if (ec) return fm_core::fail("cannot open " + path.string() + ": " + ec.message());
  std::string program = program_;
  std::string argument = target.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0)
    return fm_core::fail("cannot start " + program_ + ": " + std::strerror(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return fm_core::ok();
}

}  // namespace app_lib
