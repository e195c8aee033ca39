// snapshot_diff_csv.cpp — builds and writes the CSV file of a snapshot comparison. The whole text
// is built in memory (a few hundred thousand rows at most) and written in one operation.
#include "fm_core/search/snapshot_diff_csv.hpp"

#include <array>
#include <string_view>
#include <system_error>

#include "fm_core/search/export.hpp"
#include "fm_core/common/file_write.hpp"

namespace fm_core {
namespace {

// The UTF-8 byte order mark. Spreadsheet programs use it to read the file as UTF-8 rather than in
// a local code page, so it has to be the very first bytes of the text.
constexpr std::string_view kDiffCsvBom = "\xEF\xBB\xBF";
// The separator goes in front of a cell, not behind it, so a line ends without a stray semicolon.
// Pass first = true once per line.
void append_cell(std::string& line, std::string_view cell, bool first) {
  if (!first) line += ';';
  line += csv_cell(cell);
}

void append_opt_int(std::string& line, std::optional<std::int64_t> value) {
  append_cell(line, format_opt_int(value, ""), false);
}

// An absent count becomes an empty cell, which keeps it apart from a real count of 0.
void append_opt_count(std::string& line, std::optional<std::uint64_t> value) {
  append_cell(line, value ? std::to_string(*value) : std::string{}, false);
}

}  // namespace

std::string diff_csv_text(std::span<const DiffRow> rows, bool ambiguous_tab) {
  static constexpr std::array<std::string_view, 15> kColumns{
      "first_name", "last_name",   "birth",         "team_a",  "team_b",
      "ca_a",       "ca_b",        "ca_delta",      "pa_a",    "pa_b",
      "pa_delta",   "value_delta", "changed_attrs", "count_a", "count_b"};
  // The two counts stand last in kColumns, so 13 cuts off just them. The rows below test the same
  // flag; header and rows must stay in step.
  const std::size_t columns = ambiguous_tab ? 15 : 13;
  std::string out(kDiffCsvBom);
  // A rough guess of 96 bytes per row to save reallocations; longer rows only make the string
  // grow.
  out.reserve(rows.size() * 96 + 256);
  for (std::size_t i = 0; i < columns; ++i) append_cell(out, kColumns[i], i == 0);
  out += "\r\n";
  for (const DiffRow& row : rows) {
    append_cell(out, row.first_name, true);
    append_cell(out, row.last_name, false);
    append_cell(out, row.birth, false);
    append_cell(out, row.team_a.value_or(""), false);
    append_cell(out, row.team_b.value_or(""), false);
    // The order of this list must match ca_a to value_delta in kColumns.
    for (const auto& value :
         {row.ca_a, row.ca_b, row.ca_delta, row.pa_a, row.pa_b, row.pa_delta, row.value_delta}) {
      append_opt_int(out, value);
    }
    append_cell(out, std::to_string(row.changed_attrs), false);
    if (ambiguous_tab) {
      append_opt_count(out, row.count_a);
      append_opt_count(out, row.count_b);
    }
    out += "\r\n";
  }
  return out;
}

Result<std::filesystem::path> write_diff_csv(const std::filesystem::path& exports_dir,
                                             const std::string& text, std::int64_t unix_seconds) {
  std::error_code ec;
  // A directory that already exists is no error here; ec is set only when the path cannot be made
  // a directory.
  std::filesystem::create_directories(exports_dir, ec);
  if (ec) return fail("export_failed");
  std::filesystem::path path =
      exports_dir / timestamped_file_name("da27-diff-", unix_seconds, "csv");
  if (!write_file_atomically(path, text)) return fail("export_failed");
  return path;
}

}  // namespace fm_core
