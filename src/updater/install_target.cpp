// install_target.cpp — the running program's own path and command line from /proc.
#include "updater/install_target.hpp"

#include <fstream>
#include <iterator>

namespace app_lib::updater {

// Reads from /proc where the running program lies and how it was started, and derives the folder
// and file name an update uses; a failed read gives an empty path or an empty list.
std::filesystem::path self_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::vector<std::string> self_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    // Each argument ends with a NUL, so empty ones are kept: "app\0\0-x\0" gives "app", "" and
    // "-x".
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // Keeps a last argument that has no closing NUL.
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

InstallTarget install_target(const shell::UpdaterConfig& config,
                             const std::filesystem::path& self_exe) {
  InstallTarget target;
  target.executable = self_exe.filename().string();
  target.dir = config.install_dir.empty() ? self_exe.parent_path()
                                          : std::filesystem::path(config.install_dir);
  return target;
}

}  // namespace app_lib::updater
