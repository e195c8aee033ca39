// saved_filters.hpp — the search filters the user keeps under a name, in the `saved_filters`
// table of journal.db. The payload is the front end's own JSON object; it is checked only for
// being an object of bounded size and stored as compact text with sorted keys. Names are trimmed
// of Unicode white space and compared without regard to the case of ASCII letters (the column's
// NOCASE collation). Errors are codes ("name_empty", "not_found", ...) or, for a database
// failure, SQLite's own message. Callers hold the context's journal lock around every call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/storage/journal_db.hpp"
#include "fm_core/common/lib.hpp"

namespace fm_core {

inline constexpr std::size_t kFilterNameMaxCodePoints = 200;
inline constexpr std::size_t kFilterPayloadMaxBytes = 65536;  // of the compact text
inline constexpr std::int64_t kFilterVersion = 1;             // the only version saved

struct SavedFilter {
  std::string name;  // exactly as stored
  std::int64_t version = 0;
  nlohmann::json payload;
};

struct SavedFilterInfo {
  std::string name;
  std::int64_t version = 0;
  std::int64_t updated_at = 0;  // UNIX seconds
  bool compatible = false;      // version < 2
  bool operator==(const SavedFilterInfo&) const = default;
};

struct SavedFilterWrite {
  std::string name;  // the stored (trimmed) name
  bool created = false;  // false when an existing row was overwritten
  bool operator==(const SavedFilterWrite&) const = default;
};

// The current time as whole UNIX seconds (0 for a clock before 1970).
std::int64_t unix_now();

// The filter stored under the trimmed `name`: "not_found", "invalid_payload" (stored text is
// not JSON) or the database message. The version is not checked.
Result<SavedFilter> load_filter(Journal& journal, std::string_view name);
// As load_filter, and "incompatible_version" for a stored version of 2 or more.
Result<SavedFilter> load_compatible_filter(Journal& journal, std::string_view name);

// One row of "SELECT name, version, updated_at FROM saved_filters ...".
Result<SavedFilterInfo> map_filter_info_row(sqlite3_stmt* stmt);
// Every filter, ordered by name without regard to ASCII case. The first bad row fails the list.
Result<std::vector<SavedFilterInfo>> list_filters(Journal& journal);

// Checks, in order: "name_empty", "name_too_long", "unsupported_version", "invalid_payload",
// "payload_too_large", "name_exists" (unless `overwrite`); then inserts or overwrites the row.
Result<SavedFilterWrite> save_filter(Journal& journal, std::string_view name, std::int64_t version,
                                     const nlohmann::json& payload, bool overwrite);
// Deletes the filter stored under the trimmed `name`; "not_found" when there is none.
Status delete_filter(Journal& journal, std::string_view name);

// An exported filter read back: the object {"name": text, "version": integer, "payload": any}.
struct FilterImport {
  std::string name;
  nlohmann::json payload;
};
// "invalid_json" for text that is not such an object, "unsupported_version" for a version
// other than 1.
Result<FilterImport> parse_filter_import(std::string_view json_text);
// parse_filter_import, then save_filter with version 1.
Result<SavedFilterWrite> import_filter(Journal& journal, std::string_view json_text,
                                       bool overwrite);

}  // namespace fm_core
