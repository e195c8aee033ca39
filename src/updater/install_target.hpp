// install_target.hpp — where an update goes and what a restart starts: the folder of the
// running program and its file name, unless a test build names another folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace app_lib::updater {

struct InstallTarget {
  std::filesystem::path dir;  // the folder an install replaces
  std::string executable;     // the program's file name inside it
};

// The running program's file (/proc/self/exe), read once by each plug-in at construction,
// before any install renames the folder it lies in. Empty when it cannot be read.
std::filesystem::path self_executable();

// The program's command line (/proc/self/cmdline), for the restart.
std::vector<std::string> self_arguments();

// `config.install_dir` when set, else the folder of `self_exe`; the file name is always that of
// `self_exe`.
InstallTarget install_target(const shell::UpdaterConfig& config,
                             const std::filesystem::path& self_exe);

}  // namespace app_lib::updater
