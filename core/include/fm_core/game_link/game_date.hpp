// game_date.hpp — two facts about the running game beside its player objects: the in-game date,
// read from a fixed cell of `game_plugin.dll` whose place is known for one build only, and the
// regen threshold, the lowest unique id above the largest gap among the loaded players' high
// ids, which tells generated players (regens) from real ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/memory.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

class ProcessBackend;

// The one build whose date cell, club detection and writes the program knows.
inline constexpr std::string_view SUPPORTED_BUILD = "27.0.1+2494687";

// True when the module's (trimmed) product version is present and equal to SUPPORTED_BUILD.
bool is_supported_build(const std::optional<std::string>& version);

namespace date_cell {
inline constexpr std::uint64_t kMarker = 0x53597C0;   // from module_base; u64 marker
inline constexpr std::uint64_t kValue = 0x53597C8;    // u8 day low bits, u8 bit 0 = day bit 8,
                                                      // u16 year
inline constexpr std::uint64_t kMarkerValue = 0x0000004040333538ULL;  // bytes 38 35 33 40 40 00 00 00
}  // namespace date_cell

// The in-game date of the supported build, or nullopt when the cell is unreadable, its marker is
// wrong or it does not hold a valid date. Callers check the build first.
std::optional<std::string> read_game_date(const MemoryReader& mem, std::uint64_t module_base);

struct GameDate {
  std::optional<std::string> date;  // "YYYY-MM-DD"
  std::string source;               // "memory" when read from the cell, else "none"
  bool operator==(const GameDate&) const = default;
};

// The date answer for an attached game: the cell is read only for the supported build.
GameDate game_date_of(const MemoryReader& mem, std::uint64_t module_base,
                      const std::optional<std::string>& version);

// The date answer of the running game: attaches on its own (`connect_game`, so it fails with
// "not_connected" also when only the player class cannot be found), reads the cell for the
// supported build, and closes the process again on every path.
Result<GameDate> game_date_source(ProcessBackend& backend);
Result<GameDate> game_date_source();

inline constexpr std::uint32_t REGEN_ID_FLOOR = 2'000'000'000;
inline constexpr std::uint32_t kRegenUnset = 0xFFFFFFFF;
inline constexpr std::uint32_t kRegenMinGap = 1'000'000;

// Process-wide regen threshold, kRegenUnset when unset (at start). Written only by connect,
// read by every decode; a relaxed load or store is all it needs.
extern std::atomic<std::uint32_t> REGEN_THRESHOLD;

std::optional<std::uint32_t> current_regen_threshold();
void store_regen_threshold(std::optional<std::uint32_t> threshold);

// The lowest id above the largest gap (at least 1,000,000; later pairs win ties) among the
// distinct ids of at least REGEN_ID_FLOOR; nullopt with fewer than two such ids or no such gap.
std::optional<std::uint32_t> regen_threshold(std::span<const std::uint32_t> uids);

// Undetermined without an id; regen for an id >= REGEN_ID_FLOOR and >= a set threshold; else real.
Origin origin_for(std::optional<std::uint32_t> uid, std::optional<std::uint32_t> threshold);

// What connect does once all rows are decoded: derives the threshold from the rows' ids, stores
// it in REGEN_THRESHOLD (unset when there is none) and re-marks every row's origin with it.
std::optional<std::uint32_t> apply_regen_threshold(std::vector<Player>& rows);

// Recomputes every row's estimated value with the game date (or without one).
void refresh_estimates(std::vector<Player>& rows, const std::optional<std::string>& game_date);

}  // namespace fm_core
