// ability_hold.cpp — which of a player's CA and PA rows hold his bytes.
#include "fm_core/editing/ability_hold.hpp"

#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/rollback.hpp"

namespace fm_core {

Result<PlayerAbilityRows> PlayerAbilityRows::load(Journal& journal, const Identity& who,
                                                  const std::optional<GameSession>& attached) {
  static const std::string kSql = std::string("SELECT ") + JOURNAL_COLUMNS +
                                  " FROM journal WHERE status = 'applied' AND "
                                  "field_kind = 'ca_pa' AND first_name = ?1 AND "
                                  "last_name = ?2 AND birth = ?3 ORDER BY id";
  auto stmt = journal.statement(kSql);
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  if (auto s = bind_text(*stmt, 1, who.first_name); !s) return fail(std::move(s).error());
  if (auto s = bind_text(*stmt, 2, who.last_name); !s) return fail(std::move(s).error());
  if (auto s = bind_text(*stmt, 3, who.birth); !s) return fail(std::move(s).error());
  auto rows = collect_journal_rows(*stmt);
  if (!rows) return fail(std::move(rows).error());
  PlayerAbilityRows out;
  for (JournalEntry& e : *rows)
    if (written_to(e, attached)) out.rows_.push_back(std::move(e));
  return out;
}

AbilityHolders PlayerAbilityRows::holders(const std::function<bool(std::int64_t)>& gone,
                                          std::uint8_t ca, std::uint8_t pa) const {
  const auto newest = [&](const char* attr) -> const JournalEntry* {
    for (auto e = rows_.rbegin(); e != rows_.rend(); ++e)
      if (e->attr == attr && !gone(e->id)) return &*e;
    return nullptr;
  };
  AbilityHolders out;
  if (const JournalEntry* e = newest("ca"); e && e->new_raw == ca) out.ca = e;
  if (const JournalEntry* e = newest("pa"); e && e->new_raw == pa) out.pa = e;
  return out;
}

}  // namespace fm_core
