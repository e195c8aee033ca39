// ability_hold.cpp — which of a player's CA and PA rows hold his bytes.
#include "fm_core/editing/ability_hold.hpp"

#include <string>
#include <unordered_map>

#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/rollback.hpp"

namespace fm_core {

// Rows come oldest first, and later code relies on it: a higher position means a newer row.
// `rows_`, `offsets_`, `older_`, `newer_` and `group_of_` share those positions. Any failed query
// step fails the whole load.
Result<PlayerAbilityRows> PlayerAbilityRows::load(Journal& journal, const Identity& who,
                                                  const std::optional<GameSession>& attached) {
  static const std::string kSql = std::string("SELECT ") + JOURNAL_COLUMNS +
                                  " FROM journal WHERE status = 'applied' AND "
                                  "first_name = ?1 AND last_name = ?2 AND birth = ?3 "
                                  "ORDER BY id";
  auto stmt = journal.statement(kSql);
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  if (auto s = bind_text(*stmt, 1, who.first_name); !s) return fail(std::move(s).error());
  if (auto s = bind_text(*stmt, 2, who.last_name); !s) return fail(std::move(s).error());
  if (auto s = bind_text(*stmt, 3, who.birth); !s) return fail(std::move(s).error());
  auto rows = collect_journal_rows(*stmt);
  if (!rows) return fail(std::move(rows).error());
  PlayerAbilityRows out;
  for (JournalEntry& e : *rows) {
    auto offset = entry_byte_offset(e);
    if (!offset || !written_to(e, attached)) continue;  // no player byte, or another game's
    out.offsets_.push_back(*offset);
    out.rows_.push_back(std::move(e));
  }
  // Each row's neighbours on its byte and the rows of its group, for the search of a release.
  const std::size_t n = out.rows_.size();
  out.older_.assign(n, kNone);
  out.newer_.assign(n, kNone);
  out.group_of_.assign(n, kNone);
  std::unordered_map<std::uint64_t, std::size_t> newest_on;
  std::unordered_map<std::string, std::size_t> group_index;
  for (std::size_t i = 0; i < n; ++i) {
    // A byte seen before yields its newest row so far, which is linked both ways with row i and
    // then replaced by it. Rows 0, 2 and 5 on one byte give older_[5] = 2 and newer_[0] = 2; the
    // outer ends stay kNone.
    if (auto [at, fresh] = newest_on.try_emplace(out.offsets_[i], i); !fresh) {
      out.older_[i] = at->second;
      out.newer_[at->second] = i;
      at->second = i;
    }
    if (const auto& g = out.rows_[i].group_id) {
      auto [at, fresh] = group_index.try_emplace(*g, out.groups_.size());
      // The new number equals the old size of `groups_`, so the empty list must be added before it
      // is indexed.
      if (fresh) out.groups_.emplace_back();
      out.groups_[at->second].push_back(i);
      out.group_of_[i] = at->second;
    }
  }
  return out;
}

// Only the newest row not gone counts, and only if it wrote the value given. If #3 wrote CA 150,
// #8 wrote 160 and #8 is gone, #3 holds CA at 150, but nothing holds it at 155. The pointers
// returned point into `rows_` and last no longer than this object.
AbilityHolders PlayerAbilityRows::holders(const std::function<bool(std::int64_t)>& gone,
                                          std::uint8_t ca, std::uint8_t pa) const {
  // A row's byte tells a CA or PA row: no attribute or personality byte lies there.
  const auto newest = [&](std::uint64_t offset) -> const JournalEntry* {
    for (std::size_t i = rows_.size(); i-- > 0;)
      if (offsets_[i] == offset && !gone(rows_[i].id)) return &rows_[i];
    return nullptr;
  };
  AbilityHolders out;
  if (const JournalEntry* e = newest(kCaOffset); e && e->new_raw == ca) out.ca = e;
  if (const JournalEntry* e = newest(kPaOffset); e && e->new_raw == pa) out.pa = e;
  return out;
}

}  // namespace fm_core
