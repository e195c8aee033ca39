// export.cpp — `export_query`: checks the columns, gathers every match of the query, builds the
// CSV table or the edit pack in memory and writes it to the exports folder under a time-stamped
// name. Runs on a blocking worker with its own copy of the player list; takes no lock.
#include "fm_core/search/export.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "export_columns.hpp"
#include "fm_core/common/file_write.hpp"

namespace fm_core {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// 9999-12-31 23:59:59: the last moment a four-digit year can name.
constexpr std::int64_t kLastNamedSecond = 253402300799;

}  // namespace

std::string timestamped_file_name(std::string_view prefix, std::int64_t unix_seconds,
                                  std::string_view extension) {
  const std::int64_t seconds = std::clamp<std::int64_t>(unix_seconds, 0, kLastNamedSecond);
  const Ymd date = export_detail::date_of_day_number(seconds / kSecondsPerDay);
  const std::int64_t in_day = seconds % kSecondsPerDay;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year),
                date.month, date.day, static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  std::string name(prefix);
  name += stamp;
  name += '.';
  name.append(extension);
  return name;
}

Result<ExportWritten> export_query(std::span<const Player> players, const Query& query,
                                   std::span<const std::string> columns, ExportFormat format,
                                   std::string_view lang,
                                   const std::filesystem::path& exports_dir,
                                   std::int64_t unix_seconds) {
  for (const std::string& key : columns)
    if (!is_export_column(key)) return fail("unknown_column");

  const std::vector<Player> rows = run_query_all(players, query);
  const bool csv = format == ExportFormat::Csv;
  const std::string contents =
      csv ? csv_text(rows, query, columns, lang) : edit_pack_text(rows, columns);

  std::error_code ec;
  std::filesystem::create_directories(exports_dir, ec);
  if (ec) return fail("io_error");
  std::filesystem::path path =
      exports_dir / timestamped_file_name("da27-", unix_seconds, csv ? "csv" : "json");
  if (!write_file_atomically(path, contents)) return fail("io_error");
  return ExportWritten{std::move(path), rows.size()};
}

}  // namespace fm_core
