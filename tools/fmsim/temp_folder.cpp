// temp_folder.cpp — see temp_folder.hpp.
#include "temp_folder.hpp"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace fmsim {

std::string new_temporary_folder() {
  namespace fs = std::filesystem;
  std::random_device entropy;
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists, so a name
  // clash just draws another number, and a folder made by someone else is never handed out.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "fmsim-%08x", entropy());
    const fs::path dir = fs::temp_directory_path(ec) / name;
    if (!ec && fs::create_directory(dir, ec)) return dir.string();
  }
  throw std::runtime_error("cannot create a temporary folder: " + ec.message());
}

}  // namespace fmsim
