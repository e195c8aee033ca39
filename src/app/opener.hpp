// opener.hpp — the opener plug-in: shows a folder (or opens a file) with the desktop's handler,
// through xdg-open. Used by open_exports_dir.
#pragma once

#include <filesystem>
#include <string>

#include "shell/shell.hpp"

namespace app_lib {

class XdgOpener final : public shell::Opener {
 public:
  // `program` is looked up on PATH; tests substitute a program of their own.
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}

  // Starts the handler and returns at once; fails when the program cannot be started. The path
  // is passed made absolute, as one argument, with no shell in between, so neither blanks nor
  // a leading '-' nor shell characters in it change what runs.
  fm_core::Status open_path(const std::filesystem::path& path) override;

 private:
  std::string program_;
};

}  // namespace app_lib
