// main.cpp — fm.exe, the simulated game. Reads or generates a world, writes and maps
// game_plugin.dll, lays the world out in memory, prints "ready" and answers line commands on
// stdin until "quit" or the end of input. Start-up errors go to stderr with exit status 2.
//
//   fm.exe --world FILE.json            [--pad-mib M] [--build TEXT | --no-version] [--dir FOLDER]
//   fm.exe --generate N [--seed S]      [same options]
//   extra: --no-contract-rtti, --dump-world FILE, --saves FOLDER, --data-view, --end-main-thread
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "control.hpp"
#include "game.hpp"
#include "saves.hpp"
#include "world_gen.hpp"
#include "world_json.hpp"

namespace {

constexpr const char* kUsage =
    "usage: fm.exe --world FILE.json | --generate N [--seed S]\n"
    "              [--pad-mib M] [--build TEXT | --no-version] [--no-contract-rtti]\n"
    "              [--dir FOLDER] [--dump-world FILE] [--saves FOLDER]\n"
    "              [--data-view] [--end-main-thread]\n";

struct Args {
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
  bool data_view = false;
  bool end_main_thread = false;
};

[[noreturn]] void usage_error(const std::string& what) {
  std::cerr << "fm.exe: " << what << "\n" << kUsage;
  std::exit(2);
}

std::uint64_t number_arg(const std::string& flag, const char* text, std::uint64_t max) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || end == text || *end || text[0] == '-' || v > max) usage_error(flag + " wants a whole number 0.." + std::to_string(max));
  return v;
}

Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage_error(flag + " wants a value");
      return argv[++i];
    };
    if (flag == "--world") a.world_file = value();
    else if (flag == "--generate") a.generate = number_arg(flag, value(), 5000000);
    else if (flag == "--seed") a.seed = number_arg(flag, value(), ~std::uint64_t{0});
    else if (flag == "--pad-mib") a.pad_mib = number_arg(flag, value(), 1u << 20);
    else if (flag == "--build") a.build = value();
    else if (flag == "--no-version") a.no_version = true;
    else if (flag == "--no-contract-rtti") a.no_contract_rtti = true;
    else if (flag == "--dir") a.dir = value();
    else if (flag == "--dump-world") a.dump = value();
    else if (flag == "--saves") a.saves = value();
    else if (flag == "--data-view") a.data_view = true;
    else if (flag == "--end-main-thread") a.end_main_thread = true;
    else if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else usage_error("unknown option " + flag);
  }
  if (a.world_file.has_value() == a.generate.has_value()) usage_error("give exactly one of --world and --generate");
  if (a.build && a.no_version) usage_error("--build and --no-version exclude each other");
  return a;
}

// A stop signal writes to this pipe, which the command loop watches beside stdin.
int g_stop_pipe[2] = {-1, -1};
void on_stop_signal(int) {
  char byte = 1;
  ssize_t ignored = write(g_stop_pipe[1], &byte, 1);
  (void)ignored;
}

bool stop_requested() {
  pollfd p{g_stop_pipe[0], POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Waits (up to 5 s) until the main thread has ended: the process's own stat line then shows the
// leader's state Z while this thread runs on.
void await_main_thread_end() {
  for (int i = 0; i < 5000; ++i) {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return;
    usleep(1000);
  }
}

// Serves the commands on a worker thread and ends the main thread, as a Windows game does when
// its main thread exits while another runs on (under Wine the leader becomes a zombie). The
// worker owns the game and ends the process when the commands end.
[[noreturn]] void serve_without_main_thread(std::unique_ptr<fmsim::Game> game) {
  std::thread([game = std::move(game)]() mutable {
    await_main_thread_end();
    std::cout << "ready\n" << std::flush;
    fmsim::run_commands(*game, STDIN_FILENO, g_stop_pipe[0], std::cout);
    game.reset();
    std::exit(0);
  }).detach();
  pthread_exit(nullptr);
}

}  // namespace

// Under Wine the game's command line starts with its bare name; start again under that name
// (same process id) unless already done. Failing that, run on under the name we have.
void take_the_game_name(char** argv) {
  if (std::strcmp(argv[0], "fm.exe") == 0) return;
  argv[0] = const_cast<char*>("fm.exe");
  execv("/proc/self/exe", argv);
}

int main(int argc, char** argv) {
  take_the_game_name(argv);
  prctl(PR_SET_NAME, "fm.exe", 0, 0, 0);
  Args args = parse_args(argc, argv);

  if (pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::cerr << "fm.exe: cannot create a pipe\n";
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const auto t0 = std::chrono::steady_clock::now();
  // The padding fills on other threads while the world is read or generated.
  fmsim::Padding padding = fmsim::Padding::start(args.pad_mib, args.seed);
  std::unique_ptr<fmsim::Game> game;
  fmsim::World world;
  double world_seconds = 0;
  try {
    world = args.world_file ? fmsim::load_world(*args.world_file) : fmsim::generate_world(static_cast<std::uint32_t>(*args.generate), args.seed);
    if (args.build) world.build = *args.build;
    if (args.no_version) world.build.reset();
    if (args.no_contract_rtti) world.contract_rtti = false;
    world_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (args.saves) fmsim::write_saves(*args.saves);
    game = fmsim::Game::start(world, fmsim::GameOptions{args.dir, args.pad_mib, args.seed, args.data_view}, std::move(padding));
    if (args.dump) {
      std::ofstream out(*args.dump, std::ios::trunc);
      out << fmsim::world_to_json(world, &game->memory().addresses).dump() << '\n';
      if (!out) throw std::runtime_error("cannot write " + *args.dump);
    }
  } catch (const fmsim::WorldError& e) {
    std::cerr << "fm.exe: bad world: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "fm.exe: " << e.what() << "\n";
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::cerr << "fm.exe: " << world.players.size() << " players at base 0x" << std::hex << game->base() << std::dec
            << ", " << (game->memory().resident_bytes() >> 20) << " MiB; world in " << world_seconds << " s, ready in "
            << seconds << " s; dll "
            << game->dll_path() << "\n";
  world = fmsim::World();  // the layout keeps what the commands need

  if (stop_requested()) return 0;  // stopped while starting; the Game cleans up when dropped
  if (args.end_main_thread) serve_without_main_thread(std::move(game));
  std::cout << "ready\n" << std::flush;
  fmsim::run_commands(*game, STDIN_FILENO, g_stop_pipe[0], std::cout);
  return 0;
}
