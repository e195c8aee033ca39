// journal_settle.cpp — settling pending attribute rows. Usual case: nothing pending. After a
// death in the middle of an apply: one byte read per row, and for a group caught half-way the
// bytes already written put back. The rows of an undo are judged in undo_settle.cpp.
#include "fm_core/editing/journal_settle.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_set>

#include "fm_core/editing/apply.hpp"
#include "fm_core/editing/guarded_write.hpp"
#include "fm_core/editing/rollback.hpp"
#include "fm_core/editing/undo_settle.hpp"

namespace fm_core {
namespace {

using EntryRows = std::vector<const JournalEntry*>;


// The rows of one byte (one player's field), in id order.
using ByteKey = std::tuple<std::string, std::string, std::string, std::string, std::string>;
ByteKey byte_key(const JournalEntry& e) {
  return {e.first_name, e.last_name, e.birth, e.field_kind, e.attr};
}

void add_entry_ids(std::vector<std::int64_t>& to, const EntryRows& rows, std::size_t from, std::size_t to_end) {
  for (std::size_t i = from; i < to_end; ++i) to.push_back(rows[i]->id);
}

// The byte the rows of one key wrote, as it is now; none when the player or the byte cannot be
// read (the rows are then left as they are).
struct ByteNow {
  std::uint64_t at = 0;
  std::uint8_t value = 0;
};
std::optional<ByteNow> byte_of(const GameConnection& game, const IdentityIndex& index,
                               const JournalEntry& e) {
  auto offset = entry_byte_offset(e);
  if (!offset) return std::nullopt;
  auto addr = locate_player(game, game.player_vtable, index, e.identity());
  if (!addr) return std::nullopt;
  auto value = read_game_byte(game, *addr + *offset);
  if (!value) return std::nullopt;
  return ByteNow{*addr + *offset, *value};
}

void settle_applied_byte(const GameConnection& game, const IdentityIndex& index, const EntryRows& rows,
                         RowOutcomes& out) {
  auto now = byte_of(game, index, *rows.front());
  if (!now) return;
  for (std::size_t k = rows.size(); k-- > 0;) {
    if (rows[k]->new_raw != now->value) continue;
    add_entry_ids(out.settled, rows, 0, k + 1);
    add_entry_ids(out.deleted, rows, k + 1, rows.size());
    return;
  }
  if (rows.front()->old_raw == now->value)
    add_entry_ids(out.deleted, rows, 0, rows.size());
  else
    add_entry_ids(out.settled, rows, 0, rows.size());  // neither: a conflict undo reports
}

void settle_applied_group(const GameConnection& game, MemoryWriter& writer,
                          const IdentityIndex& index, const EntryRows& rows, RowOutcomes& out) {
  auto addr = verify_player_at(game, game.player_vtable, index, rows.front()->identity());
  if (!addr) return;
  std::vector<std::uint64_t> at;
  std::vector<std::uint8_t> now;
  std::size_t fresh = 0;
  std::size_t stale = 0;
  for (const JournalEntry* e : rows) {
    auto offset = entry_byte_offset(*e);
    if (!offset) return;
    auto value = read_game_byte(game, *addr + *offset);
    if (!value) return;
    at.push_back(*addr + *offset);
    now.push_back(*value);
    if (*value == e->new_raw)
      ++fresh;
    else if (*value == e->old_raw)
      ++stale;
  }
  if (fresh == rows.size()) return add_entry_ids(out.settled, rows, 0, rows.size());
  if (fresh + stale != rows.size()) return add_entry_ids(out.settled, rows, 0, rows.size());
  // Caught half-way: put the bytes written back, newest first, as the group's own rollback does.
  bool all = true;
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (now[i] != rows[i]->new_raw) continue;
    all = put_game_byte(game, writer, at[i], static_cast<std::uint8_t>(rows[i]->old_raw)) && all;
  }
  if (all) add_entry_ids(out.deleted, rows, 0, rows.size());  // else: left pending, tried again later
}

}  // namespace

void settle_attribute_rows(Journal& journal, const GameConnection& game, MemoryWriter& writer,
                           const IdentityIndex& index, std::span<const PendingEntry> rows,
                           RowOutcomes& outcomes) {
  std::map<ByteKey, EntryRows> applied_bytes;
  std::map<std::string, EntryRows> applied_groups;
  std::vector<const PendingEntry*> undone;
  for (const PendingEntry& p : rows) {
    const JournalEntry& e = p.entry;
    if (e.field_kind == "contract_field") continue;
    if (p.pending == "undo")
      undone.push_back(&p);
    else if (e.group_id)
      applied_groups[*e.group_id].push_back(&e);
    else
      applied_bytes[byte_key(e)].push_back(&e);
  }
  for (const auto& [key, list] : applied_bytes) settle_applied_byte(game, index, list, outcomes);
  for (const auto& [key, list] : applied_groups)
    settle_applied_group(game, writer, index, list, outcomes);
  if (undone.empty()) return;
  // The rows come in id order: the first is the oldest.
  const std::optional<GameSession> attached = attached_session(game);
  auto applied = AppliedRows::load(journal, undone.front()->entry.id, attached);
  if (!applied) return;  // left pending, tried again by the next job
  const std::unordered_set<std::int64_t> going(outcomes.deleted.begin(), outcomes.deleted.end());
  settle_undo_rows(journal, attached, game, writer, index, *applied, going, undone, outcomes);
}

}  // namespace fm_core
