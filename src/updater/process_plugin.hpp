// process_plugin.hpp — the process plug-in: the page's operation "restart", which replaces the
// running program by the program file of the install folder (the new version after an
// install), with the same command line and environment. It first waits until no write into the
// game runs and keeps new writes out, so a restart never cuts a write and its journal row
// apart. Exiting is not offered. Runs on the runtime; a restart that fails answers
// "restart failed: <reason>" and lets writes run again.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "updater/install_target.hpp"
#include "updater/write_gate.hpp"

namespace app_lib::updater {

// Replaces the process image; returns only on failure, with the reason.
using ExecFn = std::function<std::string(const std::filesystem::path& program,
                                         const std::vector<std::string>& args)>;

// The real one: marks every descriptor above 2 close-on-exec (a listening socket must not
// outlive the old program), then execv.
std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& args);

class ProcessPlugin final : public shell::Plugin {
 public:
  ProcessPlugin(std::shared_ptr<WriteGate> gate, ExecFn exec = exec_program,
                std::filesystem::path self_exe = self_executable(),
                std::vector<std::string> args = self_arguments());

  std::string name() const override { return "process"; }
  bool call(shell::App& app, const std::string& operation, const shell::Json& args,
            std::shared_ptr<shell::Responder> responder) override;

 private:
  std::shared_ptr<WriteGate> gate_;
  ExecFn exec_;
  std::filesystem::path self_exe_;
  std::vector<std::string> args_;
};

}  // namespace app_lib::updater
