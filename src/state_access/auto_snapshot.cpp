// auto_snapshot.cpp — the automatic snapshot. Two blocking jobs: a cheap check of the setting
// (the list is not even copied while it is off), then the take with its rules. The Store lock is
// held only for the copy of the list, never during database work.
#include "state_access/auto_snapshot.hpp"

#include <chrono>

#include "fm_core/storage/snapshot_store.hpp"

namespace app_lib {
namespace {

// Both codes are compared with the error text of insert_snapshot and also written out as the skip
// reason, so changing one here alone turns that refusal from skipped into failed.
constexpr std::string_view kLimitCode = "snapshot_limit";
constexpr std::string_view kSameDateCode = "same_game_date";

fm_core::Result<bool> auto_snapshot_enabled(const std::filesystem::path& db_path) {
  auto db = fm_core::open_snapshot_store(db_path);
  if (!db) return fm_core::fail(std::move(db).error());
  auto value = fm_core::get_setting(db->get(), fm_core::kSettingAutoSnapshot);
  if (!value) return fm_core::fail(std::move(value).error());
  // Only the exact text "true" switches it on; a setting without a value, "TRUE" or "1" counts as
  // off.
  return *value == std::optional<std::string>("true");
}

}  // namespace

std::int64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::optional<std::string> running_game_date() {
  auto date = fm_core::game_date_source();
  if (!date) return std::nullopt;
  return date->date;
}

AutoSnapshot take_auto_snapshot(const std::filesystem::path& db_path,
                                const std::optional<std::string>& build,
                                const std::vector<fm_core::Player>& players,
                                const GameDateFn& game_date, std::int64_t now) {
  auto db = fm_core::open_snapshot_store(db_path);
  if (!db) return AutoFailed{db.error().text()};
  // Read once, so the same-date check, the snapshot's name and the stored row all use one date
  // even if the game moves on meanwhile.
  const std::optional<std::string> date = game_date();
  const std::string build_text = build.value_or("unknown");

  // Switched off since the first check: as if it had been off.
  auto enabled = fm_core::get_setting(db->get(), fm_core::kSettingAutoSnapshot);
  if (!enabled) return AutoFailed{enabled.error().text()};
  if (*enabled != std::optional<std::string>("true")) return std::monostate{};

  if (players.empty()) return AutoSkipped{"no_players"};
  if (!date) return AutoSkipped{"no_game_date"};
  auto last = fm_core::get_setting(db->get(), fm_core::kSettingLastAutoGameDate);
  if (!last) return AutoFailed{last.error().text()};
  // The date is known to be present here, so an absent last date compares unequal and the snapshot
  // goes ahead.
  if (*last == date) return AutoSkipped{std::string(kSameDateCode)};

  auto stored = fm_core::insert_snapshot(db->get(), players,
                                         fm_core::auto_snapshot_name(date, now), date,
                                         build_text, now, /*is_auto=*/true);
  if (stored) return AutoTaken{std::move(*stored)};
  // The insert can refuse by rule as well: these two texts become skips, while other errors are
  // reported as failures with their own text.
  if (stored.error().text() == kLimitCode) return AutoSkipped{std::string(kLimitCode)};
  if (stored.error().text() == kSameDateCode) return AutoSkipped{std::string(kSameDateCode)};
  return AutoFailed{stored.error().text()};
}

AutoSnapshot maybe_auto_snapshot(shell::App& app, std::optional<std::string> build, Store& store) {
  auto dir = app.app_data_dir();
  if (!dir) return AutoFailed{dir.error().text()};
  const std::filesystem::path db_path = *dir / "snapshots.db";

  // Two results are nested: the outer tells whether the job delivered, the inner what the check
  // returned, so the tests below unwrap one layer at a time.
  auto enabled = app.runtime().blocking([&db_path] { return auto_snapshot_enabled(db_path); });
  if (!enabled) return AutoFailed{enabled.error().text()};  // the job ended without a result
  if (!*enabled) return AutoFailed{enabled->error().text()};
  if (!**enabled) return std::monostate{};

  std::vector<fm_core::Player> players;
  {
    std::lock_guard lock(store.mutex);
    players = store.players;
  }
  // The job can borrow these locals by reference because its result is awaited before they go out
  // of scope; the time is read when the job runs, not when it is queued.
  auto taken = app.runtime().blocking([&] {
    return take_auto_snapshot(db_path, build, players, running_game_date, unix_now());
  });
  if (!taken) return AutoFailed{taken.error().text()};
  return std::move(*taken);
}

void write_auto_snapshot(fm_core::JsonObjectWriter& writer, const AutoSnapshot& outcome) {
  if (std::holds_alternative<std::monostate>(outcome)) return;
  // The writer hands back its output string, so each branch appends an object's start and the last
  // line closes it: a skip for no players gives {"skipped":"no_players"}.
  std::string& out = writer.key("auto_snapshot");
  if (const auto* skipped = std::get_if<AutoSkipped>(&outcome)) {
    out += "{\"skipped\":";
    fm_core::append_json_string(out, skipped->reason);
  } else if (const auto* failed = std::get_if<AutoFailed>(&outcome)) {
    out += "{\"failed\":";
    fm_core::append_json_string(out, failed->message);
  } else {
    out += "{\"taken\":";
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
    out += fm_core::snapshot_meta_json(std::get<AutoTaken>(outcome).meta)
               .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  out += '}';
}

}  // namespace app_lib
