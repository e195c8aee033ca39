// snapshot_rows.cpp — the snapshot and snap_player rows of snapshots.db. A snapshot of the whole
// player list (typically a few thousand rows, at worst some tens of thousands) is written in one
// transaction with one reused insert statement. The transaction is begun IMMEDIATE: it reads the
// count before it writes, and a deferred one would fail at once with "database is locked" when
// another writer got in between, instead of waiting on the busy timeout.
#include "fm_core/storage/snapshot_rows.hpp"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "fm_core/common/store_text.hpp"

namespace fm_core {
namespace {

// read_meta reads these by position, 0 to 6, so a column added or moved here must be added or
// moved there too. Both get_snapshot and list_snapshots build their SELECT from this list.
constexpr const char* kMetaColumns = "id, name, taken_at, game_date, build, players, auto";

// Turns an unreported error, whose code holds SQLite's text, into the reported one. Apply it once
// per failure: results of get_snapshot and the setting calls are passed on without it.
Unexpected storage_failure(const Error& e) { return fail(report_storage_error(e.code)); }

// Money values are unsigned in the player model; a value beyond the signed column range is
// stored as the largest one rather than wrapping to a negative amount.
std::optional<std::int64_t> to_column(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The comparison is made while the value is still unsigned, before the cast: 9223372036854775808
  // is stored as 9223372036854775807.
  return static_cast<std::int64_t>(*v > kMax ? kMax : *v);
}

// An absent value stays NULL in the column and so remains distinct from a stored 0.
std::optional<std::int64_t> to_column(std::optional<std::uint8_t> v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// Maps the current row of a statement over kMetaColumns.
Result<SnapshotMeta> read_meta(sqlite3_stmt* stmt) {
  SnapshotMeta meta;
  auto id = column_int64(stmt, 0);
  if (!id) return fail(std::move(id).error());
  auto name = column_text(stmt, 1);
  if (!name) return fail(std::move(name).error());
  auto taken_at = column_int64(stmt, 2);
  if (!taken_at) return fail(std::move(taken_at).error());
  auto game_date = column_opt_text(stmt, 3);
  if (!game_date) return fail(std::move(game_date).error());
  auto build = column_text(stmt, 4);
  if (!build) return fail(std::move(build).error());
  auto players = column_int64(stmt, 5);
  if (!players) return fail(std::move(players).error());
  auto is_auto = column_int64(stmt, 6);
  if (!is_auto) return fail(std::move(is_auto).error());
  return SnapshotMeta{*id,       std::move(*name), *taken_at, std::move(*game_date),
                      std::move(*build), *players, *is_auto != 0};
}

Status bind_player(sqlite3_stmt* stmt, std::int64_t snapshot_id, const Player& p) {
  const AttrsBlob blob = AttrsBlob::of(p);
  // The numbers match the placeholders of the snap_player insert in write_snapshot. All ten binds
  // run before the check, and the first failure in parameter order is returned.
  for (auto s : {bind_int64(stmt, 1, snapshot_id), bind_text(stmt, 2, p.first_name),
                 bind_text(stmt, 3, p.last_name), bind_text(stmt, 4, p.birth),
                 bind_opt_text(stmt, 5, p.club), bind_opt_int64(stmt, 6, to_column(p.ca)),
                 bind_opt_int64(stmt, 7, to_column(p.pa)),
                 bind_opt_int64(stmt, 8, to_column(p.est_value)),
                 bind_opt_int64(stmt, 9, to_column(p.wage)), bind_blob(stmt, 10, blob.bytes)}) {
    if (!s) return s;
  }
  return ok();
}

// Steps 2 to 7 of a take, inside the caller's transaction. Errors other than "snapshot_limit"
// carry SQLite's message, not yet reported.
Result<std::int64_t> write_snapshot(sqlite3* db, std::span<const Player> players,
                                    const std::string& name,
                                    const std::optional<std::string>& game_date,
                                    const std::string& build, std::int64_t taken_at,
                                    bool is_auto) {
  auto count_stmt = sqlite_prepare(db, "SELECT COUNT(*) FROM snapshot");
  if (!count_stmt) return fail(std::move(count_stmt).error());
  auto counted = step_row(count_stmt->get());
  if (!counted) return fail(std::move(counted).error());
  auto count = column_int64(count_stmt->get(), 0);
  if (!count) return fail(std::move(count).error());
  // Ends the read, so this statement holds no open cursor on the table while rows are deleted and
  // inserted below.
  count_stmt->reset();

  // At the limit a manual take is refused, while an automatic one makes room by removing one
  // automatic snapshot. Manual snapshots are not removed here, so if all stored ones are manual,
  // the automatic take is refused as well.
  if (*count >= kSnapshotLimit) {
    if (!is_auto) return fail("snapshot_limit");
    // The lower id decides between snapshots with the same taken_at, so the choice is always
    // definite.
    auto oldest = sqlite_prepare(
        db, "SELECT id FROM snapshot WHERE auto=1 ORDER BY taken_at ASC, id ASC LIMIT 1");
    if (!oldest) return fail(std::move(oldest).error());
    auto found = step_row(oldest->get());
    if (!found) return fail(std::move(found).error());
    if (!*found) return fail("snapshot_limit");
    auto oldest_id = column_int64(oldest->get(), 0);
    if (!oldest_id) return fail(std::move(oldest_id).error());
    oldest->reset();
    // The removal shares the transaction with the new rows: if a later insert fails, the rollback
    // brings the old snapshot back.
    auto evict = sqlite_prepare(db, "DELETE FROM snapshot WHERE id=?1");
    if (!evict) return fail(std::move(evict).error());
    if (auto s = bind_int64(evict->get(), 1, *oldest_id); !s) return fail(std::move(s).error());
    if (auto s = step_done(evict->get()); !s) return fail(std::move(s).error());
  }

  auto insert = sqlite_prepare(db,
                               "INSERT INTO snapshot(name, taken_at, game_date, build, save_hint, "
                               "players, auto) VALUES(?1, ?2, ?3, ?4, NULL, ?5, ?6)");
  if (!insert) return fail(std::move(insert).error());
  sqlite3_stmt* s = insert->get();
  for (auto b : {bind_text(s, 1, name), bind_int64(s, 2, taken_at), bind_opt_text(s, 3, game_date),
                 bind_text(s, 4, build), bind_int64(s, 5, static_cast<std::int64_t>(players.size())),
                 bind_int64(s, 6, is_auto ? 1 : 0)}) {
    if (!b) return fail(std::move(b).error());
  }
  if (auto st = step_done(s); !st) return fail(std::move(st).error());
  // Must be read before the player inserts, since each of them changes the connection's last
  // rowid. The value is both the snapshot_id of those rows and the result.
  const std::int64_t id = sqlite3_last_insert_rowid(db);

  auto row = sqlite_prepare(db,
                            "INSERT INTO snap_player(snapshot_id, first_name, last_name, birth, "
                            "team, ca, pa, est_value, wage, attrs) VALUES(?1, ?2, ?3, ?4, ?5, ?6, "
                            "?7, ?8, ?9, ?10)");
  if (!row) return fail(std::move(row).error());
  for (const Player& p : players) {
    if (auto st = bind_player(row->get(), id, p); !st) return fail(std::move(st).error());
    if (auto st = step_done(row->get()); !st) return fail(std::move(st).error());
    // SQLite refuses new bindings on a stepped statement until it is reset. A reset keeps the old
    // bindings, which does no harm because bind_player sets all ten again, with NULL for absent
    // values.
    sqlite3_reset(row->get());
  }
  return id;
}

}  // namespace

nlohmann::ordered_json snapshot_meta_json(const SnapshotMeta& meta) {
  nlohmann::ordered_json j;
  j["id"] = meta.id;
  j["name"] = meta.name;
  j["taken_at"] = meta.taken_at;
  // The key is written even without a date, as null, so the object has the same keys for every
  // snapshot.
  j["game_date"] = meta.game_date ? nlohmann::ordered_json(*meta.game_date) : nullptr;
  j["build"] = meta.build;
  j["players"] = meta.players;
  j["auto"] = meta.is_auto;
  return j;
}

// Record layout: the version in byte 0, the attributes from byte 1, then the hidden and the
// personality values. attrs_blob_values reads the same layout back.
AttrsBlob AttrsBlob::of(const Player& p) {
  AttrsBlob blob;
  blob.bytes[0] = kVersion;
  for (std::size_t i = 0; i < kAttributeCount && i < p.attrs.size(); ++i) {
    blob.bytes[1 + i] = p.attrs[i];
  }
  const HiddenValues& h = p.hidden;
  const PersonalityValues& q = p.personality;
  // This order is part of the stored format. Values are read back by position, so swapping two of
  // them would change the meaning of records already stored under the same version byte.
  const std::array<std::uint8_t, kHiddenCount + kPersonalityCount> extra{
      h.left_foot,     h.right_foot,        h.dirtiness,      h.consistency, h.important_matches,
      h.injury_proneness, h.versatility,    q.adaptability,   q.ambition,    q.loyalty,
      q.pressure,      q.professionalism,   q.sportsmanship,  q.temperament, q.controversy};
  // With 47 attributes the 15 extra values fill bytes 48 to 62.
  std::copy(extra.begin(), extra.end(), blob.bytes.begin() + 1 + kAttributeCount);
  return blob;
}

std::optional<std::array<std::uint8_t, AttrsBlob::kValueCount>> attrs_blob_values(
    std::span<const std::uint8_t> blob) {
  // The length is tested first, so byte 0 of an empty span is not read. The version byte is then
  // dropped: value i of the result is byte i + 1 of the record.
  if (blob.size() != AttrsBlob::kSize || blob[0] != AttrsBlob::kVersion) return std::nullopt;
  std::array<std::uint8_t, AttrsBlob::kValueCount> values{};
  std::copy(blob.begin() + 1, blob.end(), values.begin());
  return values;
}

// Runs as begin, date check, rows, remembered date, commit, then a read back of the stored row.
// Each return before the commit leaves the transaction to roll back, so no part of a failed take
// remains.
Result<SnapshotMeta> insert_snapshot(sqlite3* db, std::span<const Player> players,
                                     const std::string& name,
                                     const std::optional<std::string>& game_date,
                                     const std::string& build, std::int64_t taken_at,
                                     bool is_auto) {
  auto tx = Transaction::begin(db, "BEGIN IMMEDIATE");
  if (!tx) return storage_failure(tx.error());
  // Manual takes, and automatic ones without a game date, skip this check and leave the remembered
  // date as it was.
  if (is_auto && game_date) {
    // Read under the write lock: two automatic takes racing for one date store it once.
    auto last = get_setting(db, kSettingLastAutoGameDate);
    if (!last) return fail(std::move(last).error());
    if (*last == game_date) return fail("same_game_date");
  }
  auto id = write_snapshot(db, players, name, game_date, build, taken_at, is_auto);
  if (!id) {
    // The limit is an expected answer and goes out without a report; the other errors still carry
    // SQLite's text and are reported here.
    if (id.error().code == "snapshot_limit") return fail("snapshot_limit");
    return storage_failure(id.error());
  }
  // Saved in the same transaction as the rows, so the date is remembered only if its snapshot is
  // kept, and a failed take can be tried again for the same date.
  if (is_auto && game_date) {
    // set_setting reports its own failure; the transaction rolls back with `tx`.
    if (auto s = set_setting(db, kSettingLastAutoGameDate, *game_date); !s) {
      return fail(std::move(s).error());
    }
  }
  if (auto s = tx->commit(); !s) return storage_failure(s.error());

  // The commit has already happened: an error from here on does not undo the stored snapshot.
  auto meta = get_snapshot(db, *id);
  if (!meta) return fail(std::move(meta).error());
  if (!*meta) return fail(storage_failed_error());
  return std::move(**meta);
}

// A missing id is an empty optional, not an error, so each caller picks its own answer:
// rename_snapshot says not found, insert_snapshot says storage failed.
Result<std::optional<SnapshotMeta>> get_snapshot(sqlite3* db, std::int64_t id) {
  auto stmt = sqlite_prepare(db, std::string("SELECT ") + kMetaColumns + " FROM snapshot WHERE id=?1");
  if (!stmt) return storage_failure(stmt.error());
  if (auto s = bind_int64(stmt->get(), 1, id); !s) return storage_failure(s.error());
  auto row = step_row(stmt->get());
  if (!row) return storage_failure(row.error());
  if (!*row) return std::optional<SnapshotMeta>{};
  auto meta = read_meta(stmt->get());
  if (!meta) return storage_failure(meta.error());
  return std::optional<SnapshotMeta>{std::move(*meta)};
}

Result<std::vector<SnapshotMeta>> list_snapshots(sqlite3* db) {
  // Newest first; among equal times the higher id comes first, which keeps the order stable
  // between calls.
  auto stmt = sqlite_prepare(
      db, std::string("SELECT ") + kMetaColumns + " FROM snapshot ORDER BY taken_at DESC, id DESC");
  if (!stmt) return storage_failure(stmt.error());
  std::vector<SnapshotMeta> out;
  for (;;) {
    auto row = step_row(stmt->get());
    if (!row) return storage_failure(row.error());
    if (!*row) return out;
    auto meta = read_meta(stmt->get());
    if (!meta) return storage_failure(meta.error());
    out.push_back(std::move(*meta));
  }
}

Result<IdentitySet> snapshot_identities(sqlite3* db, std::int64_t id) {
  // Separates an unknown id, which is not found, from a snapshot without players, which gives an
  // empty set.
  auto meta = get_snapshot(db, id);
  if (!meta) return fail(std::move(meta).error());
  if (!*meta) return fail(not_found_error());
  auto stmt =
      sqlite_prepare(db, "SELECT first_name, last_name, birth FROM snap_player WHERE snapshot_id=?1");
  if (!stmt) return storage_failure(stmt.error());
  if (auto s = bind_int64(stmt->get(), 1, id); !s) return storage_failure(s.error());
  IdentitySet out;
  for (;;) {
    auto row = step_row(stmt->get());
    if (!row) return storage_failure(row.error());
    if (!*row) return out;
    Identity identity;
    // Columns 0, 1 and 2 are first name, last name and birth, as the SELECT above lists them.
    for (int col = 0; col < 3; ++col) {
      auto text = column_text(stmt->get(), col);
      if (!text) return storage_failure(text.error());
      (col == 0 ? identity.first_name : col == 1 ? identity.last_name : identity.birth) =
          std::move(*text);
    }
    out.insert(std::move(identity));
  }
}

// The name is checked before the database is touched, and the trimmed copy is what gets stored.
Result<SnapshotMeta> rename_snapshot(sqlite3* db, std::int64_t id, std::string_view name) {
  auto checked = check_snapshot_name(name);
  if (!checked) return fail(std::move(checked).error());
  auto stmt = sqlite_prepare(db, "UPDATE snapshot SET name=?1 WHERE id=?2");
  if (!stmt) return storage_failure(stmt.error());
  if (auto s = bind_text(stmt->get(), 1, *checked); !s) return storage_failure(s.error());
  if (auto s = bind_int64(stmt->get(), 2, id); !s) return storage_failure(s.error());
  if (auto s = step_done(stmt->get()); !s) return storage_failure(s.error());
  // SQLite counts a matched row even when the new name equals the old one, so zero means that no
  // snapshot has this id.
  if (sqlite3_changes(db) == 0) return fail(not_found_error());
  auto meta = get_snapshot(db, id);
  if (!meta) return fail(std::move(meta).error());
  if (!*meta) return fail(not_found_error());
  return std::move(**meta);
}

Status delete_snapshot(sqlite3* db, std::int64_t id) {
  auto stmt = sqlite_prepare(db, "DELETE FROM snapshot WHERE id=?1");
  if (!stmt) return storage_failure(stmt.error());
  if (auto s = bind_int64(stmt->get(), 1, id); !s) return storage_failure(s.error());
  if (auto s = step_done(stmt->get()); !s) return storage_failure(s.error());
  // The count covers only rows deleted by the statement itself, not those removed by foreign key
  // actions, so zero means an unknown id.
  if (sqlite3_changes(db) == 0) return fail(not_found_error());
  return ok();
}

// The length is measured after trimming and in code points, not bytes: "Görüntü" counts as 7
// although it takes 10 bytes in UTF-8. A name of white space only is refused.
Result<std::string> check_snapshot_name(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty() || code_point_count(trimmed) > kSnapshotNameMaxCodePoints) {
    return fail("invalid_name");
  }
  return std::string(trimmed);
}

std::string utc_date_text(std::int64_t unix_seconds) {
  // Days since 1970-01-01 by floor division, then the civil date (H. Hinnant's algorithm).
  std::int64_t days = unix_seconds / 86400;
  // C++ division rounds toward zero, so times before 1970 need this step: -1 gives 0 with
  // remainder -1, corrected to day -1, which is 1969-12-31.
  if (unix_seconds % 86400 < 0) --days;
  // Moves day zero to 0000-03-01. With years starting in March the leap day comes last and does
  // not shift the months before it.
  days += 719468;
  // An era is 400 years, always 146097 days. Subtracting 146096 makes the division round down for
  // negative days too, so the day within the era stays between 0 and 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Takes out the leap days passed so far before dividing by 365. For 1970-01-01, days is 719468,
  // era 4 and doe 135080, which gives yoe 369 and, below, doy 306.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0, using the fact that five months from March on have 153 days.
  // For doy 306 mp is 10, which becomes day 1 of month 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year but belong to the next civil one: 369 + 1600 +
  // 1 = 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02" PRId64 "-%02" PRId64, year, month, day);
  return buf;
}

// Without a game date the UTC day of `now` stands in, so 0 gives "Görüntü 1970-01-01".
std::string auto_snapshot_name(const std::optional<std::string>& game_date, std::int64_t now) {
  return "Görüntü " + (game_date ? *game_date : utc_date_text(now));
}

Error not_found_error() { return make_error("not_found"); }

}  // namespace fm_core
