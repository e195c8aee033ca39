// chosen_game.cpp — the game process named by TALLOWICK_GAME_PID: the variable's value read as a
// process id, and the binding to the first process found at that id.
#include "fm_core/game_link/chosen_game.hpp"

namespace fm_core {

std::optional<std::uint32_t> chosen_game_pid_from(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::uint64_t pid = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    pid = pid * 10 + static_cast<std::uint64_t>(*c - '0');
    if (pid > UINT32_MAX) return 0;
  }
  return static_cast<std::uint32_t>(pid);
}

bool ChosenGame::admits(const GameSession& found) {
  if (pid_ == 0 || found.pid != pid_) return false;
  std::lock_guard lock(mutex_);
  if (!bound_started_) bound_started_ = found.started;
  return *bound_started_ == found.started;
}

}  // namespace fm_core
