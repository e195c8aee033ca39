// snapshot_diff_csv.hpp — the CSV file of a snapshot comparison: every matching row of one tab
// in the exports folder as "da27-diff-YYYYMMDD-HHMMSS.csv" (UTF-8 with byte-order mark, ";"
// between cells, CR LF after every line, every cell through `csv_cell`). The header is the same
// in every language; `team_changed` is not exported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "fm_core/common/lib.hpp"
#include "fm_core/storage/snapshot_diff.hpp"

namespace fm_core {

// The file's bytes: BOM, the header of 13 columns (15 with `count_a`, `count_b` when
// `ambiguous_tab`), one line per row in the given order. Absent values are empty cells.
std::string diff_csv_text(std::span<const DiffRow> rows, bool ambiguous_tab);

// Writes `text` to `exports_dir`/"da27-diff-<UTC stamp of unix_seconds>.csv", creating the
// folder with its parents and replacing a file of that name atomically. Gives the file's path,
// or "export_failed" (no diagnostic line); a failed write leaves an older file as it was.
Result<std::filesystem::path> write_diff_csv(const std::filesystem::path& exports_dir,
                                             const std::string& text, std::int64_t unix_seconds);

}  // namespace fm_core
