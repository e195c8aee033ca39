// snapshot_rows.hpp — the snapshots kept in snapshots.db: taking one (one transaction, limit of
// 50, eviction of the oldest automatic one), reading, listing, renaming and deleting them, the
// identities stored in one, the name rules and the 63-byte attribute record of each player row.
// Every operation works on a connection from `open_snapshot_store`; SQLite failures are reported
// with the diagnostic line and the code "storage_failed".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/player.hpp"
#include "fm_core/storage/snapshot_store.hpp"

namespace fm_core {

inline constexpr std::int64_t kSnapshotLimit = 50;         // manual and automatic together
inline constexpr std::size_t kSnapshotNameMaxCodePoints = 80;

// One `snapshot` row.
struct SnapshotMeta {
  std::int64_t id = 0;
  std::string name;
  std::int64_t taken_at = 0;             // UNIX seconds
  std::optional<std::string> game_date;  // "YYYY-MM-DD"; none when none was readable
  std::string build;                     // game module version or "unknown"
  std::int64_t players = 0;              // stored player rows
  bool is_auto = false;                  // the `auto` column: taken automatically
  bool operator==(const SnapshotMeta&) const = default;
};

// The answer form: keys id, name, taken_at, game_date, build, players, auto in this order.
nlohmann::ordered_json snapshot_meta_json(const SnapshotMeta& meta);

// The `attrs` value of a snap_player row: byte 0 the layout version, bytes 1..47 the attribute
// display values in ATTRIBUTE_TABLE order (0 where the player has none), 48..54 the hidden
// values, 55..62 the personality values, in field order.
struct AttrsBlob {
  static constexpr std::size_t kSize = 63;
  static constexpr std::size_t kValueCount = kSize - 1;
  static constexpr std::uint8_t kVersion = 1;
  std::array<std::uint8_t, kSize> bytes{};

  static AttrsBlob of(const Player& player);
};

// The 62 value bytes (blob bytes 1..62) when `blob` is exactly 63 bytes with version 1.
std::optional<std::array<std::uint8_t, AttrsBlob::kValueCount>> attrs_blob_values(
    std::span<const std::uint8_t> blob);

// Stores `players` (non-empty; callers refuse an empty list) as one snapshot, in one transaction.
// At the limit a manual snapshot fails with "snapshot_limit"; an automatic one first deletes the
// oldest automatic snapshot ("snapshot_limit" when there is none). An automatic snapshot with a
// game date also sets `last_auto_game_date`, and fails with "same_game_date" (storing nothing)
// when that setting already holds its date, read inside the same transaction. Returns the stored
// row as read back.
Result<SnapshotMeta> insert_snapshot(sqlite3* db, std::span<const Player> players,
                                     const std::string& name,
                                     const std::optional<std::string>& game_date,
                                     const std::string& build, std::int64_t taken_at,
                                     bool is_auto);

// The row of `id`; none when there is no such row.
Result<std::optional<SnapshotMeta>> get_snapshot(sqlite3* db, std::int64_t id);
// Every snapshot, newest `taken_at` first, then the larger id first.
Result<std::vector<SnapshotMeta>> list_snapshots(sqlite3* db);

using IdentitySet = std::unordered_set<Identity, IdentityHash>;
// The identities stored in snapshot `id`; "not_found" when there is no such snapshot.
Result<IdentitySet> snapshot_identities(sqlite3* db, std::int64_t id);

// Renames snapshot `id` to the checked name: "invalid_name", "not_found" or the renamed row.
Result<SnapshotMeta> rename_snapshot(sqlite3* db, std::int64_t id, std::string_view name);
// Deletes snapshot `id` with its player rows; "not_found" when there is no such snapshot.
Status delete_snapshot(sqlite3* db, std::int64_t id);

// The name trimmed of Unicode white space, or "invalid_name" when it is empty or longer than 80
// code points.
Result<std::string> check_snapshot_name(std::string_view name);
// "Görüntü " followed by the game date, or by the UTC date of `now` (UNIX seconds) without one.
std::string auto_snapshot_name(const std::optional<std::string>& game_date, std::int64_t now);
// The UTC calendar date "YYYY-MM-DD" of `unix_seconds` (proleptic Gregorian).
std::string utc_date_text(std::int64_t unix_seconds);

Error not_found_error();

}  // namespace fm_core
