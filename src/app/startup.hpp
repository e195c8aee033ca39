// startup.hpp — the program's start: plug-ins, the seven shared states, the image scheme, the
// dispatcher and the set-up step, the configuration (built on a thread with an 8 MiB stack) and
// the event loop. Both mains call `run` and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fm_core/common/lib.hpp"
#include "shell/shell.hpp"

namespace app_lib {

// What start-up reads from the system, once.
struct StartupEnv {
  std::int64_t filetime_ticks = 0;         // the precise clock, 100 ns since 1601 UTC
  std::uint32_t pid = 0;                   // this process
  std::optional<std::string> userprofile;  // USERPROFILE, none when not set
};
StartupEnv read_startup_env();

// The builder with everything registered, in start-up order: the plug-ins (opener, updater,
// process), the states Store, ClubCache, CaState, Conn,
// CompatState, Ctx, Graphics, the "ruzod" scheme, the dispatcher and the set-up step.
shell::Builder assemble_shell(const StartupEnv& env);

using ConfigBuilder = fm_core::Result<shell::AppConfig> (*)();

// Runs `build` (generate_app_context) on a new thread with an 8 MiB stack and waits for it; an
// exception on that thread becomes an error. A thread that cannot be created is a fatal stop
// ("unable to create thread with 8MiB stack: <reason>").
fm_core::Result<shell::AppConfig> build_config_on_own_thread(ConfigBuilder build);

// Builds and runs the program on `backend`; returns the loop's exit code, or 101 when the
// configuration cannot be built.
int run(shell::Backend& backend);
// The same from another configuration builder (the test build's host with a local update feed).
int run(shell::Backend& backend, ConfigBuilder build);

}  // namespace app_lib
