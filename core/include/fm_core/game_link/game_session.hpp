// game_session.hpp — the identity of one run of the game: its process id and creation time.
// A reused process id never matches, because the creation time differs.
#pragma once

#include <cstdint>

namespace fm_core {

struct GameSession {
  std::uint64_t started = 0;  // process creation time, FILETIME ticks (100 ns since 1601 UTC)
  std::uint32_t pid = 0;
  bool operator==(const GameSession&) const = default;
};

}  // namespace fm_core
