// applied_rows.cpp — the applied rows above an id, by player and byte. An undo reads the rows
// from the oldest one it undoes on: usually a handful, at worst every applied row of the journal.
#include "fm_core/editing/applied_rows.hpp"

#include <algorithm>

#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/rollback.hpp"

namespace fm_core {

// Adds every row of the bound statement, which selects JOURNAL_COLUMNS and whether the row is
// pending, in id order; rows of no player byte, or written to another game, are left out.
Status AppliedRows::add_rows(sqlite3_stmt* stmt, const std::optional<GameSession>& attached) {
  for (;;) {
    auto row = step_row(stmt);
    if (!row) return fail(std::move(row).error());
    if (!*row) return ok();
    auto e = read_journal_row(stmt);
    if (!e) return fail(std::move(e).error());
    auto pending = column_int64(stmt, 22);
    if (!pending) return fail(std::move(pending).error());
    auto offset = entry_byte_offset(*e);
    if (!offset || !written_to(*e, attached)) continue;
    by_byte_[{std::move(e->first_name), std::move(e->last_name), std::move(e->birth), *offset}]
        .push_back({e->id, static_cast<std::uint8_t>(e->new_raw), *pending != 0});
  }
}

Result<AppliedRows> AppliedRows::load(Journal& journal, std::int64_t after,
                                      const std::optional<GameSession>& attached) {
  static const std::string kNewer = std::string("SELECT ") + JOURNAL_COLUMNS +
                                    ", pending IS NOT NULL FROM journal "
                                    "WHERE id > ?1 AND status = 'applied' ORDER BY id";
  AppliedRows out;
  auto stmt = journal.statement(kNewer);
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  if (auto s = bind_int64(*stmt, 1, after); !s) return fail(std::move(s).error());
  if (auto s = out.add_rows(*stmt, attached); !s) return fail(std::move(s).error());
  return out;
}

std::span<const AppliedRow> AppliedRows::newer_than(const JournalEntry& e) const {
  auto offset = entry_byte_offset(e);
  if (!offset) return {};
  auto it = by_byte_.find({e.first_name, e.last_name, e.birth, *offset});
  if (it == by_byte_.end()) return {};
  const std::span<const AppliedRow> rows = it->second;
  auto from = std::upper_bound(rows.begin(), rows.end(), e.id,
                               [](std::int64_t id, const AppliedRow& r) { return id < r.id; });
  return {from, rows.end()};
}

}  // namespace fm_core
