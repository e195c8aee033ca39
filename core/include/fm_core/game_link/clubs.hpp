// clubs.hpp — club names of the loaded players and the detection of the user's club in game
// memory. Detection follows a fixed chain of pointers known for the supported build only:
// an object whose first word is module base + kClubDetectVtableRva, its word at +0x80, that
// object's word at +0x10 (a team), and the team's club name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

class MemoryReader;
class ProcessBackend;

inline constexpr std::uint64_t kClubDetectVtableRva = 0x4A072D8;
inline constexpr std::uint64_t kClubDetectViewOffset = 0x80;  // detection object -> view
inline constexpr std::uint64_t kClubDetectTeamOffset = 0x10;  // view -> team
inline constexpr std::uint64_t kClubDetectMinAddress = 0x468;

// The distinct club names of `players` (exact bytes), sorted by their Unicode lower-case form;
// names with equal lower-case forms stay in byte order (capitals first).
std::vector<std::string> distinct_team_names(std::span<const Player> players);

// The club names reached from the detection objects at `hits` (ascending), each once, in the
// order found. Objects whose chain cannot be read, holds 0 or ends without a name are skipped.
std::vector<std::string> club_candidates_at(const MemoryReader& mem,
                                            std::span<const std::uint64_t> hits);

// Attaches, and for the supported build scans for detection objects; another build gives an
// empty list. Error: "not_connected" when the game or its player class cannot be reached.
Result<std::vector<std::string>> detect_club_candidates(ProcessBackend& backend);

}  // namespace fm_core
