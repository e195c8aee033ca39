// snapshot_diff_player.cpp — one player's stored values in two snapshots, side by side: the 47
// attributes, the 15 hidden and personality values, ca, pa and team. Reads at most a few rows
// through the snap_player_key index; does not use the difference engine.
#include "fm_core/storage/snapshot_diff.hpp"

namespace fm_core {
namespace {

// Statement helpers put SQLite's text in the error's code; the report call takes that text, and
// what it returns is the error the caller gets.
Unexpected diff_storage_failure(const Error& e) { return fail(report_diff_storage_error(e.code)); }

// The column numbers 0 to 3 are the places in the SELECT list of read_player_rows, so the two must
// change together. Errors go back unreported, and the caller reports them once.
Result<PlayerRow> read_player_row(sqlite3_stmt* s) {
  auto team = column_opt_text(s, 0);
  if (!team) return fail(std::move(team).error());
  auto ca = column_opt_int64(s, 1);
  if (!ca) return fail(std::move(ca).error());
  auto pa = column_opt_int64(s, 2);
  if (!pa) return fail(std::move(pa).error());
  auto attrs = column_blob(s, 3);
  if (!attrs) return fail(std::move(attrs).error());
  return PlayerRow{std::move(*team), *ca, *pa, std::move(*attrs)};
}

}  // namespace

// Every matching row is collected instead of stopping at the first, because diff_player needs the
// count to tell a unique player from a shared identity. No match is an empty vector, not an error.
Result<std::vector<PlayerRow>> read_player_rows(sqlite3* db, std::int64_t id,
                                                const Identity& identity) {
  auto stmt = sqlite_prepare(db,
                             "SELECT team, ca, pa, attrs FROM snap_player WHERE snapshot_id=?1 AND "
                             "last_name=?2 AND first_name=?3 AND birth=?4");
  if (!stmt) return diff_storage_failure(stmt.error());
  sqlite3_stmt* s = stmt->get();
  // All four binds run before the first result is looked at. The last name is ?2 and the first
  // name ?3, the reverse of the usual reading order, following the WHERE clause.
  for (auto b : {bind_int64(s, 1, id), bind_text(s, 2, identity.last_name),
                 bind_text(s, 3, identity.first_name), bind_text(s, 4, identity.birth)}) {
    if (!b) return diff_storage_failure(b.error());
  }
  std::vector<PlayerRow> rows;
  for (;;) {
    auto step = step_row(s);
    if (!step) return diff_storage_failure(step.error());
    if (!*step) return rows;
    auto row = read_player_row(s);
    if (!row) return diff_storage_failure(row.error());
    rows.push_back(std::move(*row));
  }
}

// A record with a wrong length or version byte has no values; here that counts as a storage
// failure of the whole call, not as a player without values.
Result<BlobValues> decode_attrs_blob(std::span<const std::uint8_t> bytes) {
  auto values = attrs_blob_values(bytes);
  if (!values) return fail(storage_failed_error());
  return *values;
}

std::vector<std::string> attribute_names() {
  std::vector<std::string> names;
  names.reserve(ATTRIBUTE_TABLE.size());
  for (const auto& row : ATTRIBUTE_TABLE) names.emplace_back(row.name);
  return names;
}

// Name and value are matched by index alone, so `names` must follow the order of the decoded
// record. A missing side, or an index past its values, stays empty while the pair is still listed.
std::vector<AttrPair> attr_pairs(const std::vector<std::string>& names,
                                 const std::optional<BlobValues>& a,
                                 const std::optional<BlobValues>& b) {
  std::vector<AttrPair> pairs;
  pairs.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    AttrPair pair{names[i], std::nullopt, std::nullopt};
    if (a && i < a->size()) pair.a = (*a)[i];
    if (b && i < b->size()) pair.b = (*b)[i];
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

Result<PlayerDiff> diff_player(sqlite3* db, std::int64_t a, std::int64_t b,
                               const Identity& identity) {
  // Both snapshots are checked before any player row is read; otherwise an unknown snapshot id
  // would look like a player who is merely absent on that side.
  for (const std::int64_t id : {a, b}) {
    auto meta = get_snapshot(db, id);
    if (!meta) return fail(std::move(meta).error());
    if (!*meta) return fail(not_found_error());
  }
  auto rows_a = read_player_rows(db, a, identity);
  if (!rows_a) return fail(std::move(rows_a).error());
  auto rows_b = read_player_rows(db, b, identity);
  if (!rows_b) return fail(std::move(rows_b).error());
  // Duplicates are tested before absence: two rows in one snapshot and none in the other give
  // "ambiguous_identity", none in both gives not found, and one against none is a valid one-sided
  // diff.
  if (rows_a->size() > 1 || rows_b->size() > 1) return fail("ambiguous_identity");
  if (rows_a->empty() && rows_b->empty()) return fail(not_found_error());

  // These point into rows_a and rows_b, which must stay alive and unchanged while they are used;
  // null means the player is absent from that snapshot.
  const PlayerRow* row_a = rows_a->empty() ? nullptr : &rows_a->front();
  const PlayerRow* row_b = rows_b->empty() ? nullptr : &rows_b->front();
  std::optional<BlobValues> values_a, values_b;
  if (row_a) {
    auto v = decode_attrs_blob(row_a->attrs);
    if (!v) return fail(std::move(v).error());
    values_a = *v;
  }
  if (row_b) {
    auto v = decode_attrs_blob(row_b->attrs);
    if (!v) return fail(std::move(v).error());
    values_b = *v;
  }

  // The extra names follow the attributes just as AttrsBlob::of lays out the bytes: with 47
  // attributes, names[47] belongs to the first extra value.
  std::vector<std::string> names = attribute_names();
  names.insert(names.end(), EXTRA_VALUE_NAMES.begin(), EXTRA_VALUE_NAMES.end());
  PlayerDiff diff;
  diff.attrs = attr_pairs(names, values_a, values_b);
  if (row_a) {
    diff.ca_a = row_a->ca;
    diff.pa_a = row_a->pa;
    diff.team_a = row_a->team;
  }
  if (row_b) {
    diff.ca_b = row_b->ca;
    diff.pa_b = row_b->pa;
    diff.team_b = row_b->team;
  }
  return diff;
}

nlohmann::ordered_json player_diff_json(const PlayerDiff& diff) {
  // Tests presence, not the value: a stored 0 is written as 0, and only an absent value becomes
  // null.
  const auto opt = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json attrs = nlohmann::ordered_json::array();
  for (const auto& pair : diff.attrs) {
    nlohmann::ordered_json item;
    item["attr"] = pair.attr;
    item["a"] = opt(pair.a);
    item["b"] = opt(pair.b);
    attrs.push_back(std::move(item));
  }
  nlohmann::ordered_json j;
  j["attrs"] = std::move(attrs);
  j["ca_a"] = opt(diff.ca_a);
  j["ca_b"] = opt(diff.ca_b);
  j["pa_a"] = opt(diff.pa_a);
  j["pa_b"] = opt(diff.pa_b);
  j["team_a"] = opt(diff.team_a);
  j["team_b"] = opt(diff.team_b);
  return j;
}

}  // namespace fm_core
