// main_windows.cpp — the Windows build of fm.exe, run under Wine by the tests: the same world,
// DLL and line commands as the Linux build, with the module loaded by the system's loader
// (LoadLibraryW) and the objects in VirtualAlloc memory. Options shape the process the way real
// games and their launchers do:
//
//   --thread-name NAME   rename the main thread (SetThreadDescription)
//   --take-base          write the DLL with relocations and hold its preferred base, so the
//                        loader moves it elsewhere and relocates it
//   --data-view          map the DLL file again as a read-only view below the image
//   --end-main-thread    end the main thread; a worker thread answers the commands
//   --profile-saves      write the games folder into the profile's Documents folder
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "control.hpp"
#include "saves.hpp"
#include "startup.hpp"

namespace {

constexpr const char* kUsage =
    "usage: fm.exe --world FILE.json | --generate N [--seed S]\n"
    "              [--pad-mib M] [--build TEXT | --no-version] [--no-contract-rtti]\n"
    "              [--dir FOLDER] [--dump-world FILE] [--saves FOLDER]\n"
    "              [--thread-name NAME] [--take-base] [--data-view] [--end-main-thread]\n"
    "              [--profile-saves]\n";

// Room held at the preferred base: more than the image needs.
constexpr std::size_t kBaseHold = 0x6000000;

struct WindowsOptions {
  std::string thread_name;
  bool take_base = false;
  bool data_view = false;
  bool end_main_thread = false;
  bool profile_saves = false;
};

// SetThreadDescription, looked up at run time (older systems lack it).
bool rename_this_thread(const std::string& name) {
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto describe = reinterpret_cast<Describe>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  const std::wstring wide(name.begin(), name.end());
  return describe != nullptr && SUCCEEDED(describe(GetCurrentThread(), wide.c_str()));
}

// The games folder below the profile's Documents folder. The profile comes from USERPROFILE, not
// from the shell: shell32 would pull in user32 and friends, whose fixed bases under Wine lie
// inside the DLL's preferred range.
std::string profile_games_folder() {
  wchar_t profile[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) throw std::runtime_error("USERPROFILE is not set");
  return (std::filesystem::path(profile) / "Documents" / "Sports Interactive" / "Football Manager 27" / "games").string();
}

struct Running {
  std::unique_ptr<fmsim::Game> game;
  fmsim::Mapping view;  // the DLL file's data view, unmapped before the game removes its DLL
};

// The commands, then an end of the whole process (so it also ends when the main thread is gone).
DWORD WINAPI serve(void* param) {
  auto* running = static_cast<Running*>(param);
  fmsim::run_commands(*running->game, GetStdHandle(STD_INPUT_HANDLE), std::cout);
  running->view.reset();
  running->game.reset();
  std::cout.flush();
  ExitProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Answers end in "\n" only, as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  WindowsOptions win;
  const fmsim::Options args = fmsim::parse_options(argc, argv, kUsage, [&](const std::string& flag, const auto& value) {
    if (flag == "--thread-name") win.thread_name = value();
    else if (flag == "--take-base") win.take_base = true;
    else if (flag == "--data-view") win.data_view = true;
    else if (flag == "--end-main-thread") win.end_main_thread = true;
    else if (flag == "--profile-saves") win.profile_saves = true;
    else return false;
    return true;
  });
  if (!win.thread_name.empty() && !rename_this_thread(win.thread_name)) {
    std::cerr << "fm.exe: cannot rename the main thread\n";
    return 2;
  }
  // Before any thread or allocation can land there: the module's place is held until it is
  // loaded, or for good when it must go elsewhere (then a failure means it is taken anyway).
  fmsim::hold_address_range(fmsim::kPreferredBase, kBaseHold, win.take_base);

  static Running running;  // lives until ExitProcess, whichever thread calls it
  try {
    if (win.profile_saves) fmsim::write_saves(profile_games_folder());
  } catch (const std::exception& e) {
    std::cerr << "fm.exe: " << e.what() << "\n";
    return 2;
  }
  fmsim::GameOptions game_options;
  game_options.relocatable = win.take_base;
  running.game = fmsim::start_game(args, game_options, fmsim::Padding::start(args.pad_mib, args.seed));
  if (!running.game) return 2;
  try {
    if (win.data_view) {
      const auto size = std::filesystem::file_size(running.game->dll_path());
      running.view = fmsim::map_data_view(running.game->dll_path(), size, running.game->base());
    }
  } catch (const std::exception& e) {
    std::cerr << "fm.exe: " << e.what() << "\n";
    return 2;
  }

  std::cout << "ready\n" << std::flush;
  if (win.end_main_thread) {
    HANDLE worker = CreateThread(nullptr, 0, serve, &running, 0, nullptr);
    if (worker == nullptr) {
      std::cerr << "fm.exe: cannot start the worker thread\n";
      return 2;
    }
    CloseHandle(worker);
    ExitThread(0);
  }
  serve(&running);
}
