// snapshot_store.cpp — opening snapshots.db with its schema check, the key/value `setting` table
// and the graphics settings stored in it. Called with a fresh connection by every snapshot
// command, the automatic snapshot, the club commands and the set-up step. The common case is a
// file of the current version (the IF NOT EXISTS batch changes nothing); the worst cases are a
// damaged file or one written by a newer program, which are reported and never modified.
#include "fm_core/storage/snapshot_store.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "fm_core/common/json_text.hpp"

namespace fm_core {
namespace {

Error storage_error_from(const Error& e) { return report_storage_error(e.code); }

}  // namespace

const char* const kSnapshotSchemaSql =
    "CREATE TABLE IF NOT EXISTS snapshot(\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    name TEXT NOT NULL,\n"
    "    taken_at INTEGER NOT NULL,\n"
    "    game_date TEXT,\n"
    "    build TEXT NOT NULL,\n"
    "    save_hint TEXT,\n"
    "    players INTEGER NOT NULL,\n"
    "    auto INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS snap_player(\n"
    "    snapshot_id INTEGER NOT NULL REFERENCES snapshot(id) ON DELETE CASCADE,\n"
    "    first_name TEXT NOT NULL,\n"
    "    last_name TEXT NOT NULL,\n"
    "    birth TEXT NOT NULL,\n"
    "    team TEXT,\n"
    "    ca INTEGER,\n"
    "    pa INTEGER,\n"
    "    est_value INTEGER,\n"
    "    wage INTEGER,\n"
    "    attrs BLOB NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS snap_player_key ON snap_player(snapshot_id, last_name, first_name, "
    "birth);\n"
    "CREATE TABLE IF NOT EXISTS setting(key TEXT PRIMARY KEY, value TEXT);";

Error report_storage_error(const std::string& text) {
  const std::string line = "vo-veve: snapshot storage error: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return storage_failed_error();
}

Error storage_failed_error() { return make_error("storage_failed"); }

Result<SqliteDb> open_snapshot_store(const std::filesystem::path& path) {
  if (auto s = create_parent_dirs(path); !s) return fail(storage_error_from(s.error()));
  auto db = sqlite_open(path);
  if (!db) return fail(storage_error_from(db.error()));
  sqlite3* c = db->get();
  if (auto s = sqlite_exec(c, "PRAGMA foreign_keys = 1"); !s) {
    return fail(storage_error_from(s.error()));
  }
  if (sqlite3_busy_timeout(c, kSnapshotBusyTimeoutMs) != SQLITE_OK) {
    return fail(report_storage_error(sqlite_message(c)));
  }

  std::int64_t version = 0;
  {
    auto stmt = sqlite_prepare(c, "PRAGMA user_version");
    if (!stmt) return fail(storage_error_from(stmt.error()));
    auto row = step_row(stmt->get());
    if (!row) return fail(storage_error_from(row.error()));
    if (!*row) return fail(report_storage_error("PRAGMA user_version returned no row"));
    auto v = column_int64(stmt->get(), 0);
    if (!v) return fail(storage_error_from(v.error()));
    version = *v;
  }
  if (version > kSnapshotSchemaVersion) return fail(report_storage_error("newer snapshot schema"));

  if (auto s = sqlite_exec(c, kSnapshotSchemaSql); !s) return fail(storage_error_from(s.error()));
  if (version != kSnapshotSchemaVersion) {
    if (auto s = sqlite_exec(c, "PRAGMA user_version = 1"); !s) {
      return fail(storage_error_from(s.error()));
    }
  }
  return db;
}

Result<std::optional<std::string>> get_setting(sqlite3* db, const std::string& key) {
  auto stmt = sqlite_prepare(db, "SELECT value FROM setting WHERE key=?1");
  if (!stmt) return fail(storage_error_from(stmt.error()));
  if (auto s = bind_text(stmt->get(), 1, key); !s) return fail(storage_error_from(s.error()));
  auto row = step_row(stmt->get());
  if (!row) return fail(storage_error_from(row.error()));
  if (!*row) return std::optional<std::string>{};
  auto value = column_text(stmt->get(), 0);
  if (!value) return fail(storage_error_from(value.error()));
  return std::optional<std::string>{std::move(*value)};
}

Status set_setting(sqlite3* db, const std::string& key, const std::string& value) {
  auto stmt = sqlite_prepare(db,
                             "INSERT INTO setting(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO "
                             "UPDATE SET value=excluded.value");
  if (!stmt) return fail(storage_error_from(stmt.error()));
  if (auto s = bind_text(stmt->get(), 1, key); !s) return fail(storage_error_from(s.error()));
  if (auto s = bind_text(stmt->get(), 2, value); !s) return fail(storage_error_from(s.error()));
  if (auto s = step_done(stmt->get()); !s) return fail(storage_error_from(s.error()));
  return ok();
}

Result<bool> load_auto_snapshot_setting(sqlite3* db) {
  auto value = get_setting(db, kSettingAutoSnapshot);
  if (!value) return fail(std::move(value).error());
  return *value && **value == "true";
}

Status save_auto_snapshot_setting(sqlite3* db, bool on) {
  return set_setting(db, kSettingAutoSnapshot, on ? "true" : "false");
}

namespace {

// A JSON array of strings, or the empty list for any other text: one the project's JSON reader
// refuses (a raw NUL, anything after the closing bracket, invalid UTF-8, nesting past its depth
// cap) or any other value.
std::vector<std::string> parse_pack_order(const std::string& text) {
  const auto read = read_json_text(text);
  if (!read) return {};
  const nlohmann::json& value = *read;
  if (!value.is_array()) return {};
  std::vector<std::string> names;
  names.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return {};
    names.push_back(element.get<std::string>());
  }
  return names;
}

std::string pack_order_json(const std::vector<std::string>& names) {
  const nlohmann::json array(names);
  // Folder names need not be valid UTF-8; replace such bytes rather than fail the save.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<GraphicsSettings> load_graphics_settings(sqlite3* db) {
  GraphicsSettings settings;
  auto dir = get_setting(db, kSettingGraphicsDir);
  if (!dir) return fail(std::move(dir).error());
  if (*dir && !(*dir)->empty()) settings.dir = std::move(**dir);

  auto enabled = get_setting(db, kSettingImagesEnabled);
  if (!enabled) return fail(std::move(enabled).error());
  settings.enabled = !(*enabled && **enabled == "false");

  auto order = get_setting(db, kSettingPackOrder);
  if (!order) return fail(std::move(order).error());
  if (*order) settings.pack_order = parse_pack_order(**order);
  return settings;
}

Status save_graphics_settings(sqlite3* db, const GraphicsSettings& settings) {
  if (auto s = set_setting(db, kSettingGraphicsDir, settings.dir.value_or("")); !s) return s;
  if (auto s = set_setting(db, kSettingImagesEnabled, settings.enabled ? "true" : "false"); !s) {
    return s;
  }
  return set_setting(db, kSettingPackOrder, pack_order_json(settings.pack_order));
}

}  // namespace fm_core
