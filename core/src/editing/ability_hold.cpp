// ability_hold.cpp — which of a player's CA and PA rows hold his bytes.
#include "fm_core/editing/ability_hold.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/rollback.hpp"

namespace fm_core {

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
  return out;
}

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

HolderNeeds PlayerAbilityRows::needs(
    const JournalEntry& holder, const std::function<bool(std::int64_t)>& gone,
    const std::function<std::optional<std::uint8_t>(std::uint64_t)>& ends_at) const {
  const auto index_of = [&](std::int64_t id) {
    return static_cast<std::size_t>(
        std::find_if(rows_.begin(), rows_.end(), [&](const JournalEntry& e) { return e.id == id; }) -
        rows_.begin());
  };
  std::set<std::int64_t> named{holder.id};
  std::set<std::string> groups_seen;
  std::vector<std::size_t> todo{index_of(holder.id)};  // rows whose units are still to look at
  HolderNeeds out;
  while (!todo.empty()) {
    const std::size_t r = todo.back();
    todo.pop_back();
    if (r == rows_.size()) continue;  // not among the player's rows
    const JournalEntry& row = rows_[r];
    if (row.group_id && !groups_seen.insert(*row.group_id).second) continue;
    std::vector<std::size_t> unit{r};
    if (row.group_id) {
      unit.clear();
      for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].group_id == row.group_id) unit.push_back(i);
    }
    for (std::size_t i : unit) {
      const JournalEntry& u = rows_[i];
      if (u.id == holder.id) continue;  // it holds its byte: nothing over it, its value there
      // Every newer row left on the byte is undone first; the newest of them, or else this
      // one, must still find its value there.
      bool newest = true;
      for (std::size_t j = i + 1; j < rows_.size(); ++j) {
        if (offsets_[j] != offsets_[i] || gone(rows_[j].id)) continue;
        newest = false;
        if (named.insert(rows_[j].id).second) todo.push_back(j);
      }
      if (!newest) continue;
      if (auto value = ends_at(offsets_[i]); value && *value != u.new_raw) out.for_good = true;
    }
  }
  out.rows.assign(named.begin(), named.end());
  return out;
}

}  // namespace fm_core
