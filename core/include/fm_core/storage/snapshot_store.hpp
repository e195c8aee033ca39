// snapshot_store.hpp — snapshots.db: opening with the schema check, the `setting` table and the
// graphics settings kept in it. The file is never kept open: each caller opens, works, closes.
// Every failure writes one diagnostic line ("vo-veve: snapshot storage error: ...") and yields
// the code "storage_failed".
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fm_core/common/lib.hpp"
#include "fm_core/common/sqlite.hpp"

namespace fm_core {

// Setting keys of the `setting` table.
inline constexpr const char* kSettingAutoSnapshot = "auto_snapshot_on_connect";
inline constexpr const char* kSettingLastAutoGameDate = "last_auto_game_date";
inline constexpr const char* kSettingMyClubOverride = "my_club_override";
inline constexpr const char* kSettingGraphicsDir = "graphics_dir";
inline constexpr const char* kSettingImagesEnabled = "images_enabled";
inline constexpr const char* kSettingPackOrder = "pack_order";

// The schema version this program writes and reads; a file with a higher one is refused.
inline constexpr std::int64_t kSnapshotSchemaVersion = 1;
// How long a connection waits for another connection's lock before it fails.
inline constexpr int kSnapshotBusyTimeoutMs = 5000;

// The schema batch: four CREATE ... IF NOT EXISTS statements (754 bytes).
extern const char* const kSnapshotSchemaSql;

// Opens (creating folder and file when missing) and creates or migrates the schema. A file whose
// schema version is newer than this program's, or that is not a database, is left untouched.
Result<SqliteDb> open_snapshot_store(const std::filesystem::path& path);
Result<std::optional<std::string>> get_setting(sqlite3* db, const std::string& key);
Status set_setting(sqlite3* db, const std::string& key, const std::string& value);
// Writes the diagnostic line for `text` and yields the code "storage_failed".
Error report_storage_error(const std::string& text);
Error storage_failed_error();

// The automatic-snapshot switch: on only when the stored text is exactly "true".
Result<bool> load_auto_snapshot_setting(sqlite3* db);
Status save_auto_snapshot_setting(sqlite3* db, bool on);

struct GraphicsSettings {
  std::optional<std::string> dir;  // none = the default graphics folder
  bool enabled = true;
  std::vector<std::string> pack_order;
  bool operator==(const GraphicsSettings&) const = default;
};

Result<GraphicsSettings> load_graphics_settings(sqlite3* db);
Status save_graphics_settings(sqlite3* db, const GraphicsSettings& settings);

}  // namespace fm_core
