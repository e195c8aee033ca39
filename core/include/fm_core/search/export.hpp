// export.hpp — the export of search results to a file in the exports folder: a CSV table for
// spreadsheets (UTF-8 with byte-order mark, ";" between cells, CR LF after every line, header
// labels in English or Turkish) or an edit pack that can be imported later as staged edits.
// Also the CSV cell rules that every CSV file of the program follows (the snapshot-difference
// export writes its cells with `csv_cell` and `format_opt_int` too) and the time-stamped file
// names "da27-YYYYMMDD-HHMMSS.csv" / ".json".
//
// `export_query` runs on a blocking worker on the job's own copy of the player list and takes
// no lock. The whole file is built in memory, then written to a temporary file in the exports
// folder and renamed over the target, so a failed export never leaves a half-written file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/player.hpp"
#include "fm_core/search/query.hpp"

namespace fm_core {

enum class ExportFormat : std::uint8_t { Csv, EditPack };

// ---- CSV cells ----------------------------------------------------------------------------

// One cell made safe for a spreadsheet. Formula guard first: a text whose first character is
// '=', '-', '+', '@', TAB or CR gets an apostrophe in front. Then a text holding ';', '"', CR or
// LF is put in double quotes with every inner double quote doubled. Anything else is unchanged.
std::string csv_cell(std::string_view text);

// The decimal text of `value` ("-12", "0"), or `fallback` when it is absent.
std::string format_opt_int(std::optional<std::int64_t> value, std::string fallback);

// Grouped by thousands with commas ("1,234,567"); a leading '~' when `approximate`; the empty
// text when absent. The grouping is the same in every language.
std::string format_money(std::optional<std::uint64_t> amount, bool approximate);

// ---- Columns and labels -------------------------------------------------------------------

// The keys `columns` may hold: the ten info keys (team, nationality, positions, ca, pa,
// contract_end, wage, release_fee, est_value, contract_start), the 47 attribute names, the 7
// hidden and the 8 personality names. Case-sensitive; first_name, last_name and birth are not
// among them (they are always the first three columns).
bool is_export_column(std::string_view key);

// The header text of a column: the Turkish label when `lang` is exactly "tr", else (and for keys
// without a Turkish label) the English label of the identity and info keys, else
// `title_case_key`.
std::string header_label(std::string_view lang, std::string_view key);

// "long_shots" -> "Long Shots", "off_the_ball" -> "Off the Ball": the key split at '_', every
// word but "the", "of", "on" and empty ones with its first character upper-cased.
std::string title_case_key(std::string_view key);

// ---- File contents ------------------------------------------------------------------------

// The CSV file's bytes for `rows` (already in order): BOM, header line, one line per row.
// `columns` must hold only keys that `is_export_column` accepts. The query's `ref_date` adds the
// days left to the contract end.
std::string csv_text(std::span<const Player> rows, const Query& query,
                     std::span<const std::string> columns, std::string_view lang);

// The edit pack's text for `rows`: pretty JSON, two blanks per level, keys in ascending byte
// order, no line end after the last brace. `columns` as for csv_text; a repeated key gives one
// member.
std::string edit_pack_text(std::span<const Player> rows, std::span<const std::string> columns);

// `prefix` + the UTC date and time of `unix_seconds` as "YYYYMMDD-HHMMSS" + "." + `extension`.
// Negative seconds count as 0.
std::string timestamped_file_name(std::string_view prefix, std::int64_t unix_seconds,
                                  std::string_view extension);

// ---- The export ---------------------------------------------------------------------------

struct ExportWritten {
  std::filesystem::path path;  // exports folder joined with the file name
  std::size_t rows = 0;        // players written
};

// Every match of `query` (its offset and limit ignored) written to
// `exports_dir`/"da27-YYYYMMDD-HHMMSS.csv" or ".json", replacing a file of the same name.
// Errors: "unknown_column" (checked before anything is gathered or written), "io_error" (the
// folder cannot be created or the file cannot be written; a previous file of that name is then
// left as it was).
Result<ExportWritten> export_query(std::span<const Player> players, const Query& query,
                                   std::span<const std::string> columns, ExportFormat format,
                                   std::string_view lang,
                                   const std::filesystem::path& exports_dir,
                                   std::int64_t unix_seconds);

}  // namespace fm_core
