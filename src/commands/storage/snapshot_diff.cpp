// snapshot_diff.cpp — the snapshot comparison commands of the Growth page: one player's stored
// values side by side (snapshot_diff_player), one page of the rows of one tab with the counts
// and warnings (snapshot_diff), and every matching row of a tab as a CSV file in the exports
// folder (snapshot_diff_export). Each call runs in its own blocking job on its own connection to
// snapshots.db. The last comparison is kept (snapshots never change once stored), so the pages
// after the first, another tab or sort of the same two snapshots, and their export reuse it.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "commands/storage/snapshot_job.hpp"
#include "fm_core/storage/diff_query.hpp"
#include "fm_core/common/identity.hpp"
#include "fm_core/storage/snapshot_diff.hpp"
#include "fm_core/search/snapshot_diff_csv.hpp"

namespace app_lib::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxPageRows = 200;

// The answer of snapshot_diff: the page [offset, offset + min(limit, 200)) of the rows.
Ordered page_json(const fm_core::DiffResult& result, const fm_core::DiffQuery& q) {
  Ordered out = Ordered::object();
  out["total"] = result.rows.size();
  Ordered rows = Ordered::array();
  const std::uint64_t total = result.rows.size();
  if (q.limit > 0 && q.offset < total) {
    const std::uint64_t end = q.offset + std::min({q.limit, kMaxPageRows, total - q.offset});
    for (std::uint64_t i = q.offset; i < end; ++i) {
      rows.push_back(fm_core::diff_row_json(result.rows[i]));
    }
  }
  out["rows"] = std::move(rows);
  out["counts"] = fm_core::diff_counts_json(result.counts);
  Ordered warnings = Ordered::array();
  for (const std::string& w : result.warnings) warnings.push_back(w);
  out["warnings"] = std::move(warnings);
  return out;
}

// The last comparison of the program's run, shared by snapshot_diff and snapshot_diff_export.
fm_core::DiffCache& diff_cache() {
  static fm_core::DiffCache cache;
  return cache;
}

// Compares snapshots `a` and `b` under `q` in one blocking job and hands the result to
// `answer`. `before` runs in the job once the database is open, before the comparison.
template <class F, class G = void (*)()>
CommandResult with_diff(const CommandContext& ctx, F answer, G before = [] {}) {
  const std::int64_t a = ctx.args.get<std::int64_t>("a");
  const std::int64_t b = ctx.args.get<std::int64_t>("b");
  const fm_core::DiffQuery& q = ctx.args.get<fm_core::DiffQuery>("q");
  return with_snapshot_store(ctx.app, [&](sqlite3* db) -> CommandResult {
    before();
    auto result = diff_cache().diff(db, a, b, q);
    if (!result) return fm_core::fail(std::move(result).error());
    return answer(**result);
  });
}

}  // namespace

CommandResult snapshot_diff_player(const CommandContext& ctx) {
  const std::int64_t a = ctx.args.get<std::int64_t>("a");
  const std::int64_t b = ctx.args.get<std::int64_t>("b");
  const fm_core::Identity& identity = ctx.args.get<fm_core::Identity>("identity");
  return with_snapshot_store(ctx.app, [&](sqlite3* db) -> CommandResult {
    auto diff = fm_core::diff_player(db, a, b, identity);
    if (!diff) return fm_core::fail(std::move(diff).error());
    return ordered_reply(fm_core::player_diff_json(*diff));
  });
}

CommandResult snapshot_diff(const CommandContext& ctx) {
  const fm_core::DiffQuery& q = ctx.args.get<fm_core::DiffQuery>("q");
  return with_diff(ctx, [&](const fm_core::DiffResult& result) -> CommandResult {
    return ordered_reply(page_json(result, q));
  });
}

CommandResult snapshot_diff_export(const CommandContext& ctx) {
  const fm_core::DiffQuery& q = ctx.args.get<fm_core::DiffQuery>("q");
  auto dir = ctx.app.app_data_dir();
  if (!dir) return fm_core::fail(std::move(dir).error());
  const fs::path exports_dir = *dir / "exports";
  std::int64_t now = 0;
  return with_diff(
      ctx, [&](const fm_core::DiffResult& result) -> CommandResult {
        const std::string text = fm_core::diff_csv_text(result.rows, q.tab == "ambiguous");
        auto path = fm_core::write_diff_csv(exports_dir, text, now);
        if (!path) return fm_core::fail(std::move(path).error());
        Ordered out = Ordered::object();
        out["path"] = path->string();
        out["rows"] = result.rows.size();
        return ordered_reply(out);
      },
      [&] { now = fm_core::unix_seconds_now(); });
}

}  // namespace app_lib::commands
