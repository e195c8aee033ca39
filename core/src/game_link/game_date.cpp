// game_date.cpp — the date cell of the supported build and the regen threshold. The date is read
// afresh on every call; the threshold is the one process-wide value here, written by connect.
#include "fm_core/game_link/game_date.hpp"

#include <algorithm>
#include <array>

#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core {

// Turns a marker-guarded memory cell into a game date, and splits players into real and regen by
// the widest gap among their high uids. apply_regen_threshold runs the second path: it collects
// uids, derives the threshold, publishes it in the shared atomic and labels the rows with that
// same local result. The sentinel kRegenUnset stands for no threshold, so readers get an empty
// optional instead of the raw number.
std::atomic<std::uint32_t> REGEN_THRESHOLD{kRegenUnset};

bool is_supported_build(const std::optional<std::string>& version) {
  return version.has_value() && *version == SUPPORTED_BUILD;
}

std::optional<std::string> read_game_date(const MemoryReader& mem, std::uint64_t module_base) {
  const auto marker_addr = checked_add(module_base, date_cell::kMarker);
  const auto value_addr = checked_add(module_base, date_cell::kValue);
  if (!marker_addr || !value_addr) return std::nullopt;
  const auto marker = mem.read_u64(*marker_addr);
  // The value cell is decoded only after the marker matches; a mismatch gives no date, just like a
  // failed read.
  if (!marker || *marker != date_cell::kMarkerValue) return std::nullopt;
  std::array<std::uint8_t, 4> cell{};
  if (!mem.read(*value_addr, std::as_writable_bytes(std::span(cell)))) return std::nullopt;
  // The day takes nine bits: the low bit of the second byte is its high bit, and the other bits
  // are masked off. Bytes 2C 01 E9 07 give day 44 + 256 = 300 and year 0x07E9 = 2025.
  const auto day = static_cast<std::uint16_t>(cell[0] + 256 * (cell[1] & 1));
  const auto year = static_cast<std::uint16_t>(cell[2] | (cell[3] << 8));
  return format_game_date(day, year);
}

GameDate game_date_of(const MemoryReader& mem, std::uint64_t module_base,
                      const std::optional<std::string>& version) {
  std::optional<std::string> date;
  if (is_supported_build(version)) date = read_game_date(mem, module_base);
  if (!date) return GameDate{std::nullopt, "none"};
  return GameDate{std::move(date), "memory"};
}

std::optional<std::uint32_t> current_regen_threshold() {
  const std::uint32_t value = REGEN_THRESHOLD.load(std::memory_order_relaxed);
  if (value == kRegenUnset) return std::nullopt;
  return value;
}

void store_regen_threshold(std::optional<std::uint32_t> threshold) {
  REGEN_THRESHOLD.store(threshold.value_or(kRegenUnset), std::memory_order_relaxed);
}

// Sorting keeps the unsigned subtraction from wrapping. The result is the id just above the widest
// qualifying gap, or none with fewer than two distinct high ids.
std::optional<std::uint32_t> regen_threshold(std::span<const std::uint32_t> uids) {
  std::vector<std::uint32_t> high;
  for (const std::uint32_t id : uids)
    if (id >= REGEN_ID_FLOOR) high.push_back(id);
  std::sort(high.begin(), high.end());
  high.erase(std::unique(high.begin(), high.end()), high.end());
  std::optional<std::uint32_t> threshold;
  std::uint32_t best_gap = 0;
  for (std::size_t i = 1; i < high.size(); ++i) {
    const std::uint32_t gap = high[i] - high[i - 1];
    if (gap >= kRegenMinGap && gap >= best_gap) {  // '>=': a later pair wins a tie
      best_gap = gap;
      threshold = high[i];
    }
  }
  return threshold;
}

Origin origin_for(std::optional<std::uint32_t> uid, std::optional<std::uint32_t> threshold) {
  if (!uid) return Origin::Undetermined;
  // The threshold itself counts as regen. Without a threshold, every row that has a uid is Real.
  if (threshold && *uid >= REGEN_ID_FLOOR && *uid >= *threshold) return Origin::Regen;
  return Origin::Real;
}

std::optional<std::uint32_t> apply_regen_threshold(std::vector<Player>& rows) {
  std::vector<std::uint32_t> uids;
  uids.reserve(rows.size());
  for (const Player& p : rows)
    if (p.uid) uids.push_back(*p.uid);
  const auto threshold = regen_threshold(uids);
  // Storing an empty result also clears the threshold of an earlier load.
  store_regen_threshold(threshold);
  for (Player& p : rows) p.origin = origin_for(p.uid, threshold);
  return threshold;
}

void refresh_estimates(std::vector<Player>& rows, const std::optional<std::string>& game_date) {
  const std::optional<std::string_view> date =
      game_date ? std::optional<std::string_view>(*game_date) : std::nullopt;
  for (Player& p : rows) p.est_value = estimated_value(p, date);
}

}  // namespace fm_core
