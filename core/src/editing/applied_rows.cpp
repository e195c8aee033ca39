// applied_rows.cpp — the applied rows above an id, by player and byte. An undo reads the rows
// from the oldest one it undoes on: usually a handful, at worst every applied row of the journal.
#include "fm_core/editing/applied_rows.hpp"

#include <algorithm>

#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/rollback.hpp"

namespace fm_core {

Result<AppliedRows> AppliedRows::load(Journal& journal, std::int64_t after,
                                      const std::optional<GameSession>& attached) {
  static const std::string kNewer = std::string("SELECT ") + JOURNAL_COLUMNS +
                                    " FROM journal WHERE id > ?1 AND status = 'applied' "
                                    "ORDER BY id";
  auto stmt = journal.statement(kNewer);
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  if (auto s = bind_int64(*stmt, 1, after); !s) return fail(std::move(s).error());
  auto rows = collect_journal_rows(*stmt);
  if (!rows) return fail(std::move(rows).error());
  AppliedRows out;
  for (JournalEntry& e : *rows) {
    auto offset = entry_byte_offset(e);
    if (!offset || !written_to(e, attached)) continue;  // no player byte, or another game's
    out.by_byte_[{std::move(e.first_name), std::move(e.last_name), std::move(e.birth), *offset}]
        .push_back(e.id);
  }
  return out;
}

std::span<const std::int64_t> AppliedRows::newer_than(const JournalEntry& e) const {
  auto offset = entry_byte_offset(e);
  if (!offset) return {};
  auto it = by_byte_.find({e.first_name, e.last_name, e.birth, *offset});
  if (it == by_byte_.end()) return {};
  const std::vector<std::int64_t>& ids = it->second;
  return {std::upper_bound(ids.begin(), ids.end(), e.id), ids.end()};
}

std::optional<std::int64_t> newest_still_applied(std::span<const std::int64_t> newer,
                                                 const std::unordered_set<std::int64_t>& except) {
  for (auto id = newer.rbegin(); id != newer.rend(); ++id)
    if (!except.count(*id)) return *id;
  return std::nullopt;
}

}  // namespace fm_core
