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

#include "fm_core/lib.hpp"

namespace fm_core {

struct SqliteClose {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteClose>;

// Setting keys of the `setting` table.
inline constexpr const char* kSettingAutoSnapshot = "auto_snapshot_on_connect";
inline constexpr const char* kSettingLastAutoGameDate = "last_auto_game_date";
inline constexpr const char* kSettingMyClubOverride = "my_club_override";
inline constexpr const char* kSettingGraphicsDir = "graphics_dir";
inline constexpr const char* kSettingImagesEnabled = "images_enabled";
inline constexpr const char* kSettingPackOrder = "pack_order";

// Opens (creating folder and file when missing) and creates or migrates the schema.
Result<SqliteDb> open_snapshot_store(const std::filesystem::path& path);
Result<std::optional<std::string>> get_setting(sqlite3* db, const std::string& key);
Status set_setting(sqlite3* db, const std::string& key, const std::string& value);
// Writes the diagnostic line for `text` and yields the code "storage_failed".
Error report_storage_error(const std::string& text);
Error storage_failed_error();

struct GraphicsSettings {
  std::optional<std::string> dir;  // none = the default graphics folder
  bool enabled = true;
  std::vector<std::string> pack_order;
  bool operator==(const GraphicsSettings&) const = default;
};

Result<GraphicsSettings> load_graphics_settings(sqlite3* db);
Status save_graphics_settings(sqlite3* db, const GraphicsSettings& settings);

}  // namespace fm_core
