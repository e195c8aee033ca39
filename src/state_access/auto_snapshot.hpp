// auto_snapshot.hpp — the automatic snapshot after a successful connect or refresh_players: when
// the setting "auto_snapshot_on_connect" is "true", the whole loaded list is stored once per
// in-game date. It never fails its caller; the outcome goes into the answer as "auto_snapshot".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/states.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/player.hpp"
#include "fm_core/game_link/player_json.hpp"
#include "fm_core/storage/snapshot_rows.hpp"
#include "shell/shell.hpp"

namespace app_lib {

// Nothing stored, by rule: "no_players", "no_game_date", "same_game_date" or "snapshot_limit".
struct AutoSkipped {
  std::string reason;
};
// An error stopped it; the failing step's text.
struct AutoFailed {
  std::string message;
};
struct AutoTaken {
  fm_core::SnapshotMeta meta;
};
// monostate: the automatic snapshot is switched off.
using AutoSnapshot = std::variant<std::monostate, AutoSkipped, AutoFailed, AutoTaken>;

// The game date the take step stores the snapshot under; none when it cannot be read.
using GameDateFn = std::function<std::optional<std::string>()>;
// The running game's date through `game_date_source` (attach errors count as no date).
std::optional<std::string> running_game_date();

// The take step on its own (a blocking job): opens `db_path`, reads the date, checks the
// setting again and the rules in order (no players, no date, same date), then stores the list.
AutoSnapshot take_auto_snapshot(const std::filesystem::path& db_path,
                                const std::optional<std::string>& build,
                                const std::vector<fm_core::Player>& players,
                                const GameDateFn& game_date, std::int64_t now);

// Runs inside a command's task after the caller updated Store and released its locks. `build`
// is the module's version as the caller knows it (none: stored as "unknown").
AutoSnapshot maybe_auto_snapshot(shell::App& app, std::optional<std::string> build, Store& store);

// Writes the member "auto_snapshot" ({"skipped": r}, {"failed": m} or {"taken": meta}); writes
// nothing while the automatic snapshot is off.
void write_auto_snapshot(fm_core::JsonObjectWriter& writer, const AutoSnapshot& outcome);

// Now in whole UNIX seconds; 0 for a clock before 1970.
std::int64_t unix_now();

}  // namespace app_lib
