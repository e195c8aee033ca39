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

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "control.hpp"
#include "startup.hpp"

namespace {

constexpr const char* kUsage =
    "usage: fm.exe --world FILE.json | --generate N [--seed S]\n"
    "              [--pad-mib M] [--build TEXT | --no-version] [--no-contract-rtti]\n"
    "              [--dir FOLDER] [--dump-world FILE] [--saves FOLDER]\n"
    "              [--data-view] [--end-main-thread]\n";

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
  bool data_view = false, end_main_thread = false;
  const fmsim::Options args = fmsim::parse_options(argc, argv, kUsage, [&](const std::string& flag, const auto&) {
    if (flag == "--data-view") data_view = true;
    else if (flag == "--end-main-thread") end_main_thread = true;
    else return false;
    return true;
  });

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

  // The padding fills on other threads while the world is read or generated.
  fmsim::GameOptions game_options;
  game_options.data_view = data_view;
  std::unique_ptr<fmsim::Game> game = fmsim::start_game(args, game_options, fmsim::Padding::start(args.pad_mib, args.seed));
  if (!game) return 2;

  if (stop_requested()) return 0;  // stopped while starting; the Game cleans up when dropped
  if (end_main_thread) serve_without_main_thread(std::move(game));
  std::cout << "ready\n" << std::flush;
  fmsim::run_commands(*game, STDIN_FILENO, g_stop_pipe[0], std::cout);
  return 0;
}
