// saved_filters.cpp — reading, listing, saving and deleting saved search filters on the journal
// connection. Runs on the UI thread under the journal lock; a table holds a few dozen rows, so
// every operation is one or two indexed statements. The existence check and the write of a save
// are two statements without a transaction: the journal lock keeps other writers of this program
// out, and the UNIQUE column refuses a second row of one name in any case.
#include "fm_core/search/saved_filters.hpp"

#include "fm_core/search/query.hpp"
#include "fm_core/common/store_text.hpp"

namespace fm_core {
namespace {

Unexpected db_failure(const Error& e) { return fail(e.code); }

// The compact text of `payload`: no blanks, object members in ascending byte order of their
// keys. A string that is not valid UTF-8 cannot be written.
Result<std::string> compact_json(const nlohmann::json& payload) {
  try {
    return payload.dump();
  } catch (const nlohmann::json::exception&) {
    return fail("invalid_payload");
  }
}

// True when a row of that name exists (ASCII case ignored).
Result<bool> filter_exists(Journal& journal, std::string_view name) {
  auto stmt = journal.statement("SELECT 1 FROM saved_filters WHERE name = ?1");
  if (!stmt) return db_failure(stmt.error());
  StmtReset reset(*stmt);
  if (auto s = bind_text(*stmt, 1, name); !s) return db_failure(s.error());
  auto row = step_row(*stmt);
  if (!row) return db_failure(row.error());
  return *row;
}

Status write_filter(Journal& journal, const char* sql, std::string_view name, std::int64_t version,
                    const std::string& payload, std::int64_t now) {
  auto stmt = journal.statement(sql);
  if (!stmt) return db_failure(stmt.error());
  StmtReset reset(*stmt);
  for (auto s : {bind_text(*stmt, 1, name), bind_int64(*stmt, 2, version),
                 bind_text(*stmt, 3, payload), bind_int64(*stmt, 4, now)}) {
    if (!s) return db_failure(s.error());
  }
  if (auto s = step_done(*stmt); !s) return db_failure(s.error());
  return ok();
}

}  // namespace

std::int64_t unix_now() { return unix_seconds_now(); }

Result<SavedFilter> load_filter(Journal& journal, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  auto stmt = journal.statement("SELECT name, version, payload FROM saved_filters WHERE name = ?1");
  if (!stmt) return db_failure(stmt.error());
  StmtReset reset(*stmt);
  if (auto s = bind_text(*stmt, 1, trimmed); !s) return db_failure(s.error());
  auto row = step_row(*stmt);
  if (!row) return db_failure(row.error());
  if (!*row) return fail("not_found");
  auto stored_name = column_text(*stmt, 0);
  if (!stored_name) return db_failure(stored_name.error());
  auto version = column_int64(*stmt, 1);
  if (!version) return db_failure(version.error());
  auto text = column_text(*stmt, 2);
  if (!text) return db_failure(text.error());

  // Depth-limited: the caller writes the value out again, and writing recurses.
  auto payload = read_json_text(*text);
  if (!payload) return fail("invalid_payload");
  return SavedFilter{std::move(*stored_name), *version, std::move(*payload)};
}

Result<SavedFilter> load_compatible_filter(Journal& journal, std::string_view name) {
  auto filter = load_filter(journal, name);
  if (filter && filter->version > kFilterVersion) return fail("incompatible_version");
  return filter;
}

Result<SavedFilterInfo> map_filter_info_row(sqlite3_stmt* stmt) {
  auto version = column_int64(stmt, 1);
  if (!version) return fail(std::move(version).error());
  auto name = column_text(stmt, 0);
  if (!name) return fail(std::move(name).error());
  auto updated_at = column_int64(stmt, 2);
  if (!updated_at) return fail(std::move(updated_at).error());
  return SavedFilterInfo{std::move(*name), *version, *updated_at, *version < 2};
}

Result<std::vector<SavedFilterInfo>> list_filters(Journal& journal) {
  auto stmt = journal.statement(
      "SELECT name, version, updated_at FROM saved_filters ORDER BY name COLLATE NOCASE");
  if (!stmt) return db_failure(stmt.error());
  StmtReset reset(*stmt);
  std::vector<SavedFilterInfo> out;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return db_failure(row.error());
    if (!*row) return out;
    auto info = map_filter_info_row(*stmt);
    if (!info) return db_failure(info.error());
    out.push_back(std::move(*info));
  }
}

Result<SavedFilterWrite> save_filter(Journal& journal, std::string_view name, std::int64_t version,
                                     const nlohmann::json& payload, bool overwrite) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return fail("name_empty");
  if (code_point_count(trimmed) > kFilterNameMaxCodePoints) return fail("name_too_long");
  if (version != kFilterVersion) return fail("unsupported_version");
  if (!payload.is_object()) return fail("invalid_payload");
  auto text = compact_json(payload);
  if (!text) return fail(std::move(text).error());
  if (text->size() > kFilterPayloadMaxBytes) return fail("payload_too_large");

  auto exists = filter_exists(journal, trimmed);
  if (!exists) return fail(std::move(exists).error());
  const std::int64_t now = unix_now();
  if (*exists && !overwrite) return fail("name_exists");
  const char* sql = *exists ? "UPDATE saved_filters SET name = ?1, version = ?2, payload = ?3, "
                              "updated_at = ?4 WHERE name = ?1"
                            : "INSERT INTO saved_filters(name, version, payload, created_at, "
                              "updated_at) VALUES (?1, ?2, ?3, ?4, ?4)";
  if (auto s = write_filter(journal, sql, trimmed, version, *text, now); !s) {
    return fail(std::move(s).error());
  }
  return SavedFilterWrite{std::string(trimmed), !*exists};
}

Status delete_filter(Journal& journal, std::string_view name) {
  auto stmt = journal.statement("DELETE FROM saved_filters WHERE name = ?1");
  if (!stmt) return db_failure(stmt.error());
  StmtReset reset(*stmt);
  if (auto s = bind_text(*stmt, 1, trim_white_space(name)); !s) return db_failure(s.error());
  if (auto s = step_done(*stmt); !s) return db_failure(s.error());
  if (sqlite3_changes(journal.db()) == 0) return fail("not_found");
  return ok();
}

Result<FilterImport> parse_filter_import(std::string_view json_text) {
  auto parsed = read_json_text(json_text);
  if (!parsed || !parsed->is_object()) return fail("invalid_json");
  nlohmann::json& value = *parsed;
  const auto name = value.find("name");
  if (name == value.end() || !name->is_string()) return fail("invalid_json");
  const auto version = value.find("version");
  // An integer that fits a signed 64-bit value: not 1.0, not 1e0, not above 2^63 - 1.
  if (version == value.end() || !version->is_number_integer() ||
      (version->is_number_unsigned() &&
       version->get<std::uint64_t>() >
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    return fail("invalid_json");
  }
  const auto payload = value.find("payload");
  if (payload == value.end()) return fail("invalid_json");
  if (version->get<std::int64_t>() != kFilterVersion) return fail("unsupported_version");
  return FilterImport{name->get<std::string>(), std::move(*payload)};  // moved, not copied
}

Result<SavedFilterWrite> import_filter(Journal& journal, std::string_view json_text,
                                       bool overwrite) {
  auto parsed = parse_filter_import(json_text);
  if (!parsed) return fail(std::move(parsed).error());
  return save_filter(journal, parsed->name, kFilterVersion, parsed->payload, overwrite);
}

}  // namespace fm_core
