// chosen_game.hpp — the one game process a run may attach to, when the variable
// TALLOWICK_GAME_PID names it (run.sh names its demo game, so that a real game running beside it
// is never the one attached to). A process id names a process only while it runs: once that
// process has ended, the id can be given to another. So the first process found at the id as the
// game binds the run to itself by its creation time, and a later process given the same id is not
// the game, for the rest of the run. The program's process backend owns the one binding; the
// lookups of jobs on worker threads share it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "fm_core/game_link/game_session.hpp"

namespace fm_core {

// The variable that names the chosen game process.
inline constexpr const char* kGamePidVariable = "TALLOWICK_GAME_PID";

// The lookup's limit as the variable's value gives it: none when the value is unset or empty (the
// first fm.exe counts); the process id for a decimal number from 1 to 2^32 - 1; 0, which names no
// process, for anything else, so that a mistyped value finds no game rather than another one.
std::optional<std::uint32_t> chosen_game_pid_from(const char* value);

// The chosen process: its id, and the creation time of the process first found there as the game.
// Thread-safe.
class ChosenGame {
 public:
  explicit ChosenGame(std::uint32_t pid) : pid_(pid) {}
  ChosenGame(const ChosenGame&) = delete;
  ChosenGame& operator=(const ChosenGame&) = delete;

  // The id the game lookup may answer with; 0 names no process.
  std::uint32_t pid() const noexcept { return pid_; }

  // True when `found`, the game as the lookup found it at `pid()` (its creation time read as the
  // game session reads it), is the chosen process. The first one found binds the run to itself;
  // later ones must be that same process.
  bool admits(const GameSession& found);

 private:
  const std::uint32_t pid_;
  std::mutex mutex_;
  std::optional<std::uint64_t> bound_started_;  // creation time of the process bound to, once found
};

}  // namespace fm_core
