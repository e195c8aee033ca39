// process_plugin.cpp — the restart: hold writes, then exec.
#include "updater/process_plugin.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app_lib::updater {

namespace {

// Replaces the running process by the installed program when the page asks for a restart. call
// hands the work to the runtime, where the target is resolved, writes are held and exec_ is run.
// The default, exec_program, flags inherited descriptors before execv. Control comes back only on
// failure, which releases the hold and rejects the request.
void close_on_exec_above_stderr() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which don't parse as numbers, and the listing's own descriptor. The rest
    // are flagged, not closed, so they keep working if execv fails.
    if (*end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
  // execv wants mutable, null-terminated pointers. They point into `copy`, which must not change
  // once they are collected.
  std::vector<std::string> copy = args;
  if (copy.empty()) copy.push_back(program.string());
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  close_on_exec_above_stderr();
  ::execv(program.c_str(), argv.data());
  return std::strerror(errno);
}

ProcessPlugin::ProcessPlugin(std::shared_ptr<WriteGate> gate, ExecFn exec,
                             std::filesystem::path self_exe, std::vector<std::string> args)
    : gate_(std::move(gate)),
      exec_(std::move(exec)),
      self_exe_(std::move(self_exe)),
      args_(std::move(args)) {}

bool ProcessPlugin::call(shell::App& app, const std::string& operation, const shell::Json&,
                         std::shared_ptr<shell::Responder> responder) {
  if (operation != "restart") return false;
  app.runtime().spawn([this, &app, responder] {
    const InstallTarget target = install_target(app.config().updater, self_exe_);
    // Checked before the gate is touched, so this rejection has no hold to release.
    if (target.executable.empty())
      return responder->reject("restart failed: the program's own file is unknown");
    const bool held_here = gate_->hold_writes();
    const std::string reason = exec_(target.dir / target.executable, args_);
    if (held_here) gate_->release_writes();
    responder->reject("restart failed: " + reason);
  });
  return true;
}

}  // namespace app_lib::updater
