// startup.cpp — see startup.hpp.
#include "startup.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "saves.hpp"
#include "world_gen.hpp"
#include "world_json.hpp"

namespace fmsim {
namespace {

std::uint64_t number_arg(const std::string& flag, const char* text, std::uint64_t max, const char* usage) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would make a good number look bad.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  // end == text catches an empty text and *end catches trailing characters, as in "5k". The minus
  // sign needs its own test because strtoull wraps "-1" to the largest value, which the limit used
  // for --seed would let through.
  if (errno || end == text || *end || text[0] == '-' || v > max) usage_error(flag + " wants a whole number 0.." + std::to_string(max), usage);
  return v;
}

}  // namespace

[[noreturn]] void usage_error(const std::string& what, const char* usage) {
  std::cerr << "fm.exe: " << what << "\n" << usage;
  std::exit(2);
}

Options parse_options(int argc, char** argv, const char* usage, const ExtraOption& extra) {
  Options a;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    // Moves i onto the value, so the loop's own ++i then steps past it. Call it once per flag at
    // most, since a second call would swallow the next argument.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage_error(flag + " wants a value", usage);
      return argv[++i];
    };
    if (flag == "--world") a.world_file = value();
    else if (flag == "--generate") a.generate = number_arg(flag, value(), 5000000, usage);
    else if (flag == "--seed") a.seed = number_arg(flag, value(), ~std::uint64_t{0}, usage);
    else if (flag == "--pad-mib") a.pad_mib = number_arg(flag, value(), 1u << 20, usage);
    else if (flag == "--build") a.build = value();
    else if (flag == "--no-version") a.no_version = true;
    else if (flag == "--no-contract-rtti") a.no_contract_rtti = true;
    else if (flag == "--dir") a.dir = value();
    else if (flag == "--dump-world") a.dump = value();
    else if (flag == "--saves") a.saves = value();
    else if (flag == "--help" || flag == "-h") {
      std::cout << usage;
      std::exit(0);
    } else if (!extra || !extra(flag, value)) usage_error("unknown option " + flag, usage);
  }
  // The two are equal both when neither option was given and when both were; start_game relies on
  // this when it dereferences generate.
  if (a.world_file.has_value() == a.generate.has_value()) usage_error("give exactly one of --world and --generate", usage);
  if (a.build && a.no_version) usage_error("--build and --no-version exclude each other", usage);
  return a;
}

std::unique_ptr<Game> start_game(const Options& args, GameOptions game_options, Padding padding) {
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<Game> game;
  World world;
  double world_seconds = 0;
  try {
    // The narrowing loses nothing for parsed options, as --generate is capped at 5000000.
    world = args.world_file ? load_world(*args.world_file) : generate_world(static_cast<std::uint32_t>(*args.generate), args.seed);
    // These overrides must come before Game::start so that the game and the dump both see them.
    if (args.build) world.build = *args.build;
    if (args.no_version) world.build.reset();
    if (args.no_contract_rtti) world.contract_rtti = false;
    world_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (args.saves) write_saves(*args.saves);
    // Replaces whatever the caller had set in these three fields.
    game_options.dir = args.dir;
    game_options.pad_mib = args.pad_mib;
    game_options.seed = args.seed;
    game = Game::start(world, game_options, std::move(padding));
    // Dumped only after the start, because the JSON takes the addresses from the running game's
    // memory.
    if (args.dump) {
      std::ofstream out(*args.dump, std::ios::trunc);
      out << world_to_json(world, &game->memory().addresses).dump() << '\n';
      if (!out) throw std::runtime_error("cannot write " + *args.dump);
    }
  } catch (const WorldError& e) {
    std::cerr << "fm.exe: bad world: " << e.what() << "\n";
    return nullptr;
  } catch (const std::exception& e) {
    std::cerr << "fm.exe: " << e.what() << "\n";
    return nullptr;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // std::hex stays in force on the stream, so std::dec must follow the base. Shifting by 20 turns
  // bytes into whole MiB: 3145728 gives 3.
  std::cerr << "fm.exe: " << world.players.size() << " players at base 0x" << std::hex << game->base() << std::dec
            << ", " << (game->memory().resident_bytes() >> 20) << " MiB; world in " << world_seconds << " s, ready in "
            << seconds << " s; dll " << game->dll_path() << "\n";
  return game;
}

}  // namespace fmsim
