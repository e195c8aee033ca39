// startup.hpp — what both builds of fm.exe (Linux and Windows) do before they answer commands:
// read the options, read or generate the world, write the saves, start the Game, dump the world,
// and report on stderr. Each build's main adds its own options and its own command loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "game.hpp"

namespace fmsim {

struct Options {
  std::optional<std::string> world_file;
  std::optional<std::uint64_t> generate;
  std::uint64_t seed = 1;
  std::uint64_t pad_mib = 0;
  std::optional<std::string> build;
  bool no_version = false;
  bool no_contract_rtti = false;
  std::string dir;
  std::optional<std::string> dump;
  std::optional<std::string> saves;
};

// A build's own options: given the flag and a way to take its value, true when it took the flag.
using ExtraOption = std::function<bool(const std::string& flag, const std::function<const char*()>& value)>;

// Parses the command line; a bad one ends the process with status 2 and `usage` on stderr.
Options parse_options(int argc, char** argv, const char* usage, const ExtraOption& extra = {});

[[noreturn]] void usage_error(const std::string& what, const char* usage);

// Starts the game as the options say, with the padding started early by the caller. A start-up
// error is reported on stderr and gives null (the caller exits with status 2).
std::unique_ptr<Game> start_game(const Options& options, GameOptions game_options, Padding padding);

}  // namespace fmsim
