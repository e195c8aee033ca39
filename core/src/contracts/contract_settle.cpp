// contract_settle.cpp — settling pending rows after a writing job that did not finish. Usual case:
// one indexed look finds nothing. After a death part way: one attach and one scan, then a few
// reads per row, and the bytes of a write caught half-way put back.
#include "fm_core/contracts/contract_settle.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>
#include <unordered_map>

#include "fm_core/contracts/contract_undo.hpp"
#include "fm_core/contracts/contract_write.hpp"
#include "fm_core/contracts/player_index.hpp"
#include "fm_core/editing/apply.hpp"
#include "fm_core/editing/journal_settle.hpp"
#include "fm_core/editing/rollback.hpp"
#include "fm_core/game_link/rtti.hpp"
#include "fm_core/game_link/scan.hpp"

namespace fm_core {
namespace {

using Rows = std::vector<const PendingEntry*>;

void add_ids(std::vector<std::int64_t>& to, const Rows& rows, std::size_t from, std::size_t end) {
  for (std::size_t i = from; i < end; ++i) to.push_back(rows[i]->entry.id);
}


// The value a set row's field holds now; none when the player, the contract or the field cannot
// be found (the rows are left as they are).
std::optional<std::uint32_t> field_now(const ContractGame& game, const JournalEntry& e) {
  auto contract = verify_player_contract(game, e.identity());
  if (!contract) return std::nullopt;
  auto target = contract_field_target(game.mem, e, *contract);
  if (!target || target->width != e.width) return std::nullopt;
  return target->current;
}

void settle_applied_field(const ContractGame& game, const Rows& rows, RowOutcomes& out) {
  auto now = field_now(game, rows.front()->entry);
  if (!now) return;
  for (std::size_t k = rows.size(); k-- > 0;) {
    if (rows[k]->entry.new_raw != *now) continue;
    add_ids(out.settled, rows, 0, k + 1);
    add_ids(out.deleted, rows, k + 1, rows.size());
    return;
  }
  if (rows.front()->entry.old_raw == *now)
    add_ids(out.deleted, rows, 0, rows.size());
  else
    add_ids(out.settled, rows, 0, rows.size());
}

void settle_undone_field(const ContractGame& game, const Rows& rows, RowOutcomes& out) {
  auto now = field_now(game, rows.front()->entry);
  if (!now) return;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    if (rows[j]->entry.old_raw != *now) continue;
    add_ids(out.settled, rows, 0, j);
    add_ids(out.undone, rows, j, rows.size());
    return;
  }
  add_ids(out.settled, rows, 0, rows.size());
}

// A date row the call was taking back, or one to take back now: when the field holds the row's
// new value, the old one is written back with read-back and the row goes, as the call's own
// take-back does; when it holds the old value the row goes; when it holds neither, or the old
// value cannot be written back but the new one stays, the row stands (undo reports a conflict).
// A row whose contract or field cannot be found, or whose field may hold anything after a failed
// write, is left pending.
void take_back_date(const ContractGame& game, MemoryWriter& writer, const JournalEntry& e,
                    RowOutcomes& out) {
  auto contract = verify_player_contract(game, e.identity());
  if (!contract) return;
  auto target = contract_field_target(game.mem, e, *contract);
  if (!target || target->width != e.width) return;
  if (target->current == e.old_raw) return out.deleted.push_back(e.id);
  if (target->current != e.new_raw) return out.settled.push_back(e.id);
  bool restored = false;
  if (write_contract_field(game.mem, writer, target->address, target->width, e.new_raw, e.old_raw,
                           &restored))
    return out.deleted.push_back(e.id);
  if (restored) out.settled.push_back(e.id);
}

// Whether the game holds the companion date a row leans on; none when the contract cannot be
// read.
std::optional<bool> companion_held(const ContractGame& game, const PendingEntry& p) {
  auto contract = verify_player_contract(game, p.entry.identity());
  if (!contract) return std::nullopt;
  if (!p.companion_field || !p.companion_date) return false;
  const bool start = *p.companion_field == "start";
  if (!start && *p.companion_field != "end") return false;
  return (start ? contract->start() : contract->end()).packed() == *p.companion_date;
}

// The dates a call was taking back when it stopped (`taking`, pending 'take_back'), then the
// written dates that lean on a companion (`leaning`, their write done): each whose companion the
// game does not hold is taken back, whether the companion's edit failed, was never reached, or
// was itself taken back (its row failed or gone). Newest first, so two dates written at one field
// unwind to the first one's old value; a date taken back can take the companion of another away,
// so the leaning rows are looked at again until none goes. The others stand.
void settle_leaning_dates(const ContractGame& game, MemoryWriter& writer, Rows taking,
                          Rows leaning, RowOutcomes& out) {
  const auto newest_first = [](const PendingEntry* a, const PendingEntry* b) {
    return a->entry.id > b->entry.id;
  };
  std::sort(taking.begin(), taking.end(), newest_first);
  for (const PendingEntry* p : taking) take_back_date(game, writer, p->entry, out);
  std::sort(leaning.begin(), leaning.end(), newest_first);
  for (bool again = true; again;) {
    again = false;
    for (auto it = leaning.begin(); it != leaning.end();) {
      if (companion_held(game, **it).value_or(true)) {
        ++it;
        continue;
      }
      take_back_date(game, writer, (*it)->entry, out);
      it = leaning.erase(it);
      again = true;
    }
  }
  for (const PendingEntry* p : leaning)  // held, or unknown (the row is then left pending)
    if (companion_held(game, *p).value_or(false)) out.settled.push_back(p->entry.id);
}

// A removal ('apply') or its re-insertion ('undo'), judged from the plan stored with the row.
void settle_list_write(const ContractGame& game, MemoryWriter& writer, const PendingEntry& p,
                       RowOutcomes& out) {
  const JournalEntry& e = p.entry;
  auto contract = verify_player_contract(game, e.identity());
  if (!contract) return;
  const bool undo = p.pending == "undo";
  const auto steps = p.write_plan ? parse_write_plan(*p.write_plan) : std::nullopt;
  const PlanState state = steps ? write_plan_state(game.mem, *steps) : PlanState::kNeither;
  switch (state) {
    case PlanState::kAllNew:
      (undo ? out.undone : out.settled).push_back(e.id);
      return;
    case PlanState::kAllOld:
      (undo ? out.settled : out.deleted).push_back(e.id);
      return;
    case PlanState::kPart:
      // Stopped part way: back to where the job started, as the plan's own rollback does.
      if (roll_back_steps(game.mem, writer, *steps)) (undo ? out.settled : out.deleted).push_back(e.id);
      return;
    case PlanState::kNeither: break;
  }
  // The game moved on since: judge the list as undo would.
  if (undo && e.item && e.list_begin && e.index && e.post_sig) {
    const auto item = decode_hex_bytes(*e.item);
    const std::string_view sig = *e.post_sig;
    std::size_t count = 0;
    const std::string_view count_text = sig.substr(0, sig.find(':'));
    std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
    if (item && check_list_after_reinsert(game.mem, contract->contract,
                                          static_cast<std::uint64_t>(*e.list_begin), count,
                                          *e.index, *item)) {
      out.undone.push_back(e.id);
      return;
    }
  }
  out.settled.push_back(e.id);  // applied, as it stands; undo reports any conflict
}

// Whether the game process a row names still runs (the same pid with the same start time).
bool still_running(ProcessBackend& backend, const JournalEntry& e) {
  if (!e.proc_pid || !e.proc_started) return false;
  auto handle = backend.open_process(*e.proc_pid, ProcessAccess::kQueryLimited);
  if (!handle) return false;
  auto started = (*handle)->creation_time();
  return started && *started == static_cast<std::uint64_t>(*e.proc_started);
}

}  // namespace

void settle_contract_rows(const ContractGame& game, MemoryWriter& writer,
                          std::span<const PendingEntry> rows, RowOutcomes& outcomes) {
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  std::map<Key, Rows> applied_fields;
  std::map<Key, Rows> undone_fields;
  Rows taking;
  std::unordered_map<std::int64_t, const PendingEntry*> leans;  // applied rows with a companion
  for (const PendingEntry& p : rows) {
    const JournalEntry& e = p.entry;
    if (e.field_kind != "contract_field") continue;
    if (e.op && *e.op == "remove") {
      settle_list_write(game, writer, p, outcomes);
      continue;
    }
    if (p.pending == "take_back") {
      taking.push_back(&p);
      continue;
    }
    const Key key{e.first_name, e.last_name, e.birth, e.attr};
    const bool undo = p.pending == "undo";
    (undo ? undone_fields : applied_fields)[key].push_back(&p);
    if (!undo && p.companion_field) leans.emplace(e.id, &p);
  }
  RowOutcomes judged;
  for (const auto& [key, list] : applied_fields) settle_applied_field(game, list, judged);
  Rows leaning;  // written dates that stand only with their companion
  for (const std::int64_t id : judged.settled) {
    const auto lean = leans.find(id);
    if (lean == leans.end())
      outcomes.settled.push_back(id);
    else
      leaning.push_back(lean->second);
  }
  outcomes.deleted.insert(outcomes.deleted.end(), judged.deleted.begin(), judged.deleted.end());
  for (const auto& [key, list] : undone_fields) settle_undone_field(game, list, outcomes);
  settle_leaning_dates(game, writer, std::move(taking), std::move(leaning), outcomes);
}

Status settle_pending_rows(ProcessBackend& backend, Journal& journal) {
  auto any = any_pending_rows(journal);
  if (!any) return fail(std::move(any).error());
  if (!*any) return ok();
  auto rows = pending_rows(journal);
  if (!rows) return fail(std::move(rows).error());

  auto game = connect_game(backend);
  const std::optional<GameSession> attached =
      game ? attached_session(*game) : std::optional<GameSession>{};
  RowOutcomes outcomes;
  std::vector<PendingEntry> ours;
  bool contract_rows = false;
  bool attribute_rows = false;
  for (PendingEntry& p : *rows) {
    if (written_to(p.entry, attached)) {
      (p.entry.field_kind == "contract_field" ? contract_rows : attribute_rows) = true;
      ours.push_back(std::move(p));
    } else if (!still_running(backend, p.entry)) {
      outcomes.settled.push_back(p.entry.id);  // its game is gone, and with it every write
    }
  }
  if (!ours.empty()) {
    auto writer = open_write_handle(*game);
    if (writer) {
      const std::vector<std::uint64_t> candidates = find_instances(*game, game->player_vtable);
      if (attribute_rows) {
        const IdentityIndex index = build_identity_index(*game, candidates);
        settle_attribute_rows(journal, *game, *writer, index, ours, outcomes);
      }
      auto contract_vtable = contract_rows ? resolve_contract_vtable(*game)
                                           : Result<std::uint64_t>(fail("no contract rows"));
      if (contract_vtable) {
        const IndexedPlayerLookup players = index_players(*game, candidates);
        const ContractGame view{*game, players, game->player_vtable, *contract_vtable};
        settle_contract_rows(view, *writer, ours, outcomes);
      }
      close_write_handle(*writer);
    }
  }
  return commit_row_outcomes(journal, outcomes, /*at_test_points=*/false);
}

}  // namespace fm_core
