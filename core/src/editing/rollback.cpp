// rollback.cpp — the rollback engine behind undo.
#include "fm_core/editing/rollback.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "fm_core/common/json_write.hpp"
#include "fm_core/common/test_point.hpp"
#include "fm_core/editing/apply.hpp"
#include "fm_core/editing/applied_rows.hpp"
#include "fm_core/editing/apply_report.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/guarded_write.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/player_identity.hpp"
#include "fm_core/game_link/scan.hpp"
#include "ability_refusal.hpp"
#include "undo_unit.hpp"

namespace fm_core {
std::optional<std::uint64_t> entry_byte_offset(const JournalEntry& e) {
  if (e.field_kind == "attr") {
    if (auto index = attribute_game_index(e.attr)) return kAttributeBase + *index;
    return std::nullopt;
  }
  if (e.field_kind == "personality") return personality_offset(e.attr);
  if (e.field_kind == "ca_pa") {
    if (e.attr == "ca") return kCaOffset;
    if (e.attr == "pa") return kPaOffset;
  }
  return std::nullopt;
}

bool written_to(const JournalEntry& e, const std::optional<GameSession>& attached) {
  return attached && e.proc_pid && e.proc_started && *e.proc_pid == attached->pid &&
         static_cast<std::uint64_t>(*e.proc_started) == attached->started;
}

namespace {

bool same_process(const JournalEntry& e, const std::optional<GameSession>& attached) {
  return written_to(e, attached);
}


Result<std::vector<JournalEntry>> load_group(Journal& journal, const std::string& group_id) {
  static const std::string kSql = std::string("SELECT ") + JOURNAL_COLUMNS +
                                  " FROM journal WHERE group_id = ?1 AND status = 'applied' "
                                  "ORDER BY id";
  auto stmt = journal.statement(kSql);
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  if (auto s = bind_text(*stmt, 1, group_id); !s) return fail(std::move(s).error());
  return collect_journal_rows(*stmt);
}

struct Context {
  Journal& journal;
  const GameConnection& game;
  MemoryWriter& writer;
  const IdentityIndex& index;
  const std::optional<GameSession>& attached;
  const AppliedRows& applied;
  const PendingFields& pending_fields;
  RollbackResult& result;
  // The byte each address will hold once the undos checked before it are written: a chain of
  // entries of one byte is checked against the value the newer undo leaves.
  std::unordered_map<std::uint64_t, std::uint8_t> planned;
  std::unordered_set<std::int64_t> taken;   // ids already part of this call's work
  std::unordered_set<std::int64_t> undone;  // ids whose old value this call wrote back
  // Players whose plan ended at a write that failed or found the game changed: like a death
  // there, the units undone stay undone and the rest keep their rows.
  std::unordered_set<std::uint64_t> stopped;
};

std::uint8_t byte_now(Context& c, std::uint64_t at, std::optional<std::uint8_t> live) {
  if (auto it = c.planned.find(at); it != c.planned.end()) return it->second;
  return *live;
}

std::optional<ReadyUndo> check_single(Context& c, const UndoItem& item) {
  const std::int64_t id = item.id;
  auto fail_with = [&](std::string reason) -> std::optional<ReadyUndo> {
    c.result.failed.push_back({id, std::move(reason)});
    return std::nullopt;
  };
  auto read = journal_get_entry(c.journal, id);
  if (!read) return fail_with(read.error().text());
  if (!*read) return fail_with("no such journal entry");
  const JournalEntry& e = **read;
  if (e.status != "applied" || c.taken.count(id)) return fail_with("already undone");
  if (e.field_kind != "personality" && e.field_kind != "attr")
    return fail_with("not an attribute entry");
  if (const char* why = c.pending_fields.why_pending(id)) return fail_with(why);
  if (!same_process(e, c.attached)) return fail_with(kOtherProcess);
  auto offset = entry_byte_offset(e);
  if (!offset) return fail_with("unknown attribute '" + e.attr + "'");
  if (c.pending_fields.holds_byte(e.identity(), *offset)) return fail_with(kNotSettledYet);
  auto addr = locate_player(c.game, c.game.player_vtable, c.index, e.identity());
  if (!addr) return fail_with(addr.error().text());
  const std::uint64_t at = *addr + *offset;
  auto live = c.planned.count(at) ? std::optional<std::uint8_t>(0) : read_game_byte(c.game, at);
  if (!live) return fail_with("cannot read current value");
  const std::uint8_t current = byte_now(c, at, live);
  // While a newer row on the byte stays applied (one outside this call, or one of it not
  // checked before) the byte is that row's, whatever it holds.
  const std::span<const std::int64_t> newer = c.applied.newer_than(e);
  const auto newer_applied = newest_still_applied(newer, c.taken);
  if (current != e.new_raw || newer_applied) {
    c.result.conflicts.push_back({id, e.new_raw, current, newer_applied});
    return std::nullopt;
  }
  c.planned[at] = static_cast<std::uint8_t>(e.old_raw);
  c.taken.insert(id);
  ReadyUndo ready;
  ready.item = &item;
  ready.id = id;
  ready.who = e.identity();
  ready.player = *addr;
  ready.bytes.push_back({id, at, static_cast<std::uint8_t>(e.new_raw),
                         static_cast<std::uint8_t>(e.old_raw), newer});
  ready.ids = {id};
  return ready;
}

std::optional<ReadyUndo> check_group(Context& c, const UndoItem& item) {
  const std::vector<JournalEntry>& entries = item.entries;
  RollbackGroup group{*item.group_id, {}, "failed"};
  for (const JournalEntry& e : entries) group.ids.push_back(e.id);
  std::sort(group.ids.begin(), group.ids.end());
  const std::size_t group_index = c.result.groups.size();
  c.result.groups.push_back(group);
  auto fail_all = [&](const std::string& reason) -> std::optional<ReadyUndo> {
    add_failure_per_id(group.ids, reason, c.result.failed);
    return std::nullopt;
  };
  if (entries.empty()) return std::nullopt;
  for (const JournalEntry& e : entries) {
    if (const char* why = c.pending_fields.why_pending(e.id)) return fail_all(why);
    if (c.taken.count(e.id)) return fail_all("already undone");
  }
  for (const JournalEntry& e : entries)
    if (!same_process(e, c.attached)) return fail_all(kOtherProcess);
  auto addr = verify_player_at(c.game, c.game.player_vtable, c.index, entries.front().identity());
  if (!addr) return fail_all(addr.error().code);
  std::vector<std::uint64_t> offsets;
  for (const JournalEntry& e : entries) {
    auto offset = entry_byte_offset(e);
    if (!offset) return fail_all("unknown field");
    offsets.push_back(*offset);
  }
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (c.pending_fields.holds_byte(entries[i].identity(), offsets[i]))
      return fail_all(kNotSettledYet);
  std::vector<RollbackConflict> conflicts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t at = *addr + offsets[i];
    auto live = c.planned.count(at) ? std::optional<std::uint8_t>(0) : read_game_byte(c.game, at);
    if (!live) return fail_all("cannot read current value");
    const std::uint8_t current = byte_now(c, at, live);
    const auto newer_applied = newest_still_applied(c.applied.newer_than(entries[i]), c.taken);
    if (current != entries[i].new_raw || newer_applied)
      conflicts.push_back({entries[i].id, entries[i].new_raw, current, newer_applied});
  }
  if (!conflicts.empty()) {
    c.result.conflicts.insert(c.result.conflicts.end(), conflicts.begin(), conflicts.end());
    c.result.groups[group_index].status = "conflict";
    return std::nullopt;
  }
  ReadyUndo ready;
  ready.item = &item;
  ready.group_index = group_index;
  ready.who = entries.front().identity();
  ready.player = *addr;
  for (std::size_t i = entries.size(); i-- > 0;) {
    const std::uint64_t at = *addr + offsets[i];
    ready.bytes.push_back({entries[i].id, at, static_cast<std::uint8_t>(entries[i].new_raw),
                           static_cast<std::uint8_t>(entries[i].old_raw),
                           c.applied.newer_than(entries[i])});
    c.planned[at] = static_cast<std::uint8_t>(entries[i].old_raw);
  }
  for (const JournalEntry& e : entries) {
    ready.ids.push_back(e.id);
    c.taken.insert(e.id);
  }
  return ready;
}

// Writes one checked unit back; its rows go to `outcomes` by what the game holds after.
void write_back(Context& c, const ReadyUndo& ready, RowOutcomes& outcomes) {
  // The game ran on since the check: every byte must still hold what the entry wrote, and the
  // newer rows on it must have been undone by the units written before.
  // A byte that cannot be read (the game has ended, say) fails the unit, as at the check.
  std::vector<RollbackConflict> conflicts;
  for (const UndoByte& b : ready.bytes) {
    auto now = read_game_byte(c.game, b.at);
    if (!now) {
      c.stopped.insert(ready.player);
      add_failure_per_id(ready.ids, "cannot read current value", c.result.failed);
      outcomes.settled.insert(outcomes.settled.end(), ready.ids.begin(), ready.ids.end());
      return;
    }
    const auto newer_applied = newest_still_applied(b.newer, c.undone);
    if (*now != b.written || newer_applied)
      conflicts.push_back({b.id, b.written, *now, newer_applied});
  }
  if (!conflicts.empty()) {
    c.result.conflicts.insert(c.result.conflicts.end(), conflicts.begin(), conflicts.end());
    if (ready.item->group_id) c.result.groups[ready.group_index].status = "conflict";
    outcomes.settled.insert(outcomes.settled.end(), ready.ids.begin(), ready.ids.end());
    c.stopped.insert(ready.player);
    return;
  }
  if (c.stopped.count(ready.player)) {
    add_failure_per_id(ready.ids, kPlayerStopped, c.result.failed);
    outcomes.settled.insert(outcomes.settled.end(), ready.ids.begin(), ready.ids.end());
    return;
  }
  if (!ready.item->group_id) {
    const UndoByte& b = ready.bytes.front();
    const bool written = write_game_byte(c.writer, b.at, b.restore);
    auto back = read_game_byte(c.game, b.at);
    test_point("game_write");
    if (!written || !back || *back != b.restore) {
      c.stopped.insert(ready.player);
      const bool restored = put_game_byte(c.game, c.writer, b.at, b.written);
      c.result.failed.push_back(
          {ready.id, std::string(written ? "readback mismatch" : "write failed") +
                         "; earlier value " + (restored ? "restored" : "NOT restored")});
      // Not restored: the byte may hold anything; the row stays pending, without a mark, for
      // the settle to judge by its byte.
      (restored ? outcomes.settled : outcomes.unknown).push_back(ready.id);
      return;
    }
    c.result.restored.push_back({ready.id, b.restore});
    outcomes.undone.push_back(ready.id);
    c.undone.insert(ready.id);
    return;
  }
  std::vector<ByteWrite> writes;
  const std::uint64_t base = ready.bytes.front().at;  // offsets relative to the first byte
  for (const UndoByte& b : ready.bytes) writes.push_back({b.at - base, b.written, b.restore});
  const ByteWritesResult w = write_bytes_with_restore(c.game, c.writer, base, writes);
  if (!w.done) {
    c.stopped.insert(ready.player);
    add_failure_per_id(c.result.groups[ready.group_index].ids,
                       w.code + "; group " + (w.restored ? "rolled back" : "NOT rolled back"),
                       c.result.failed);
    std::vector<std::int64_t>& to = w.restored ? outcomes.settled : outcomes.unknown;
    to.insert(to.end(), ready.ids.begin(), ready.ids.end());
    return;
  }
  c.result.groups[ready.group_index].status = "restored";
  for (const JournalEntry& e : ready.item->entries) c.result.restored.push_back({e.id, e.old_raw});
  outcomes.undone.insert(outcomes.undone.end(), ready.ids.begin(), ready.ids.end());
  c.undone.insert(ready.ids.begin(), ready.ids.end());
}

// The units of one outcome commit: consecutive units on distinct values (a player's CA and PA
// count as one, since the settle judges each against the other), at most kBatchUnits of them.
// Judged each by its own bytes, the units of a batch in flight cannot mislead one another; one
// commit per batch rather than per unit keeps an undo of thousands of rows as fast as before.
constexpr std::size_t kBatchUnits = 64;

// The batches in order: batch b holds the units from end[b - 1] (0 for the first) to end[b],
// and ids[b] the rows of those units.
struct Batches {
  std::vector<std::size_t> end;
  std::vector<std::vector<std::int64_t>> ids;
};

Batches make_batches(const std::vector<ReadyUndo>& ready) {
  Batches out;
  std::unordered_set<std::uint64_t> taken;  // the values of the batch being made
  std::size_t units = 0;                    // in it
  for (const ReadyUndo& r : ready) {
    std::vector<std::uint64_t> values;
    for (const UndoByte& b : r.bytes)
      values.push_back(b.at == r.player + kPaOffset ? r.player + kCaOffset : b.at);
    const bool clash = std::any_of(values.begin(), values.end(),
                                   [&](std::uint64_t v) { return taken.count(v) != 0; });
    if (out.ids.empty() || clash || units == kBatchUnits) {
      out.end.push_back(out.end.empty() ? 0 : out.end.back());
      out.ids.emplace_back();
      taken.clear();
      units = 0;
    }
    taken.insert(values.begin(), values.end());
    ++units;
    ++out.end.back();
    out.ids.back().insert(out.ids.back().end(), r.ids.begin(), r.ids.end());
  }
  return out;
}

}  // namespace

void add_failure_per_id(std::span<const std::int64_t> ids, const std::string& reason,
                        std::vector<RollbackFailure>& failed) {
  for (std::int64_t id : ids) failed.push_back({id, reason});
}

RollbackResult rollback_entries(Journal& journal, const GameConnection& game,
                                MemoryWriter& writer, const IdentityIndex& index,
                                const std::optional<GameSession>& attached,
                                std::span<const std::int64_t> ids) {
  RollbackResult result;
  std::vector<std::string> group_ids;
  std::vector<std::int64_t> singles;
  for (std::int64_t id : ids) {
    auto entry = journal_get_entry(journal, id);
    if (entry && *entry && (*entry)->status == "applied" && (*entry)->group_id) {
      const std::string& g = *(*entry)->group_id;
      if (std::find(group_ids.begin(), group_ids.end(), g) == group_ids.end())
        group_ids.push_back(g);
    } else {
      singles.push_back(id);
    }
  }
  std::vector<UndoItem> work;
  for (const std::string& g : group_ids) {
    auto entries = load_group(journal, g);
    if (!entries) {
      result.failed.push_back({0, entries.error().text()});
      continue;
    }
    UndoItem item;
    item.group_id = g;
    for (const JournalEntry& e : *entries) item.key = std::max(item.key, e.id);
    item.entries = std::move(*entries);
    work.push_back(std::move(item));
  }
  for (std::int64_t id : singles) work.push_back({id, std::nullopt, id, {}});
  std::stable_sort(work.begin(), work.end(),
                   [](const UndoItem& a, const UndoItem& b) { return a.key > b.key; });

  if (work.empty()) return result;
  // The applied rows from the oldest one asked for on: the newer rows of every byte undone.
  std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
  for (const UndoItem& item : work) {
    if (!item.group_id) oldest = std::min(oldest, item.id);
    for (const JournalEntry& e : item.entries) oldest = std::min(oldest, e.id);
  }
  auto applied = AppliedRows::load(journal, oldest, attached);
  auto pending_fields = PendingFields::load(journal, attached);
  if (!applied || !pending_fields) {
    const std::string reason = (!applied ? applied.error() : pending_fields.error()).text();
    for (const UndoItem& item : work) {
      if (!item.group_id) result.failed.push_back({item.id, reason});
      for (const JournalEntry& e : item.entries) result.failed.push_back({e.id, reason});
    }
    return result;
  }

  // Check every unit against the game; announce the undos of those that passed, in the order
  // they are written (first commit); then write them back batch by batch, each byte with
  // read-back, and commit each batch's outcome before the next starts, marking the next one in
  // flight. A death thus leaves at most one batch, of units on distinct values, whose outcome
  // the journal does not know.
  Context c{journal, game, writer, index, attached, *applied, *pending_fields, result, {}, {}, {}, {}};
  std::vector<ReadyUndo> ready;
  for (const UndoItem& item : work) {
    auto checked = item.group_id ? check_group(c, item) : check_single(c, item);
    if (checked) ready.push_back(std::move(*checked));
  }
  ready = decide_ability_refusals({journal, game, attached, result}, std::move(ready));
  if (ready.empty()) return result;
  const Batches batches = make_batches(ready);
  if (auto s = announce_undo_units(journal, batches.ids); !s) {
    const std::string reason = "journal_failed: " + s.error().text();
    for (const ReadyUndo& r : ready) add_failure_per_id(r.ids, reason, result.failed);
    return result;
  }
  std::size_t k = 0;  // the next unit to write
  for (std::size_t b = 0; b < batches.ids.size(); ++b) {
    RowOutcomes outcomes;
    for (; k < batches.end[b]; ++k) write_back(c, ready[k], outcomes);
    if (b + 1 < batches.ids.size()) outcomes.in_flight = batches.ids[b + 1];
    if (auto s = commit_row_outcomes(journal, outcomes); !s) {
      // This batch stays in flight for the next job's settle to judge unit by unit by its
      // bytes; the units not reached stay waiting (applied, nothing written), and are not
      // written now.
      const std::string reason = "journal_failed: " + s.error().text();
      for (; k < ready.size(); ++k) add_failure_per_id(ready[k].ids, reason, result.failed);
      break;
    }
  }
  return result;
}

std::string write_undo_result_json(const RollbackResult& r) {
  std::string out;
  JsonObjectWriter w(out);
  auto list = [](std::string& s, std::size_t n, auto&& one) {
    s += '[';
    for (std::size_t i = 0; i < n; ++i) {
      if (i) s += ',';
      JsonObjectWriter o(s);
      one(o, i);
      o.close();
    }
    s += ']';
  };
  list(w.key("restored"), r.restored.size(), [&](JsonObjectWriter& o, std::size_t i) {
    o.key("id") += std::to_string(r.restored[i].id);
    o.key("restored_raw") += std::to_string(r.restored[i].restored_raw);
  });
  list(w.key("conflicts"), r.conflicts.size(), [&](JsonObjectWriter& o, std::size_t i) {
    o.key("id") += std::to_string(r.conflicts[i].id);
    o.key("expected_raw") += std::to_string(r.conflicts[i].expected_raw);
    o.key("current_raw") += std::to_string(r.conflicts[i].current_raw);
    if (r.conflicts[i].newer_id) o.key("newer_id") += std::to_string(*r.conflicts[i].newer_id);
  });
  list(w.key("failed"), r.failed.size(), [&](JsonObjectWriter& o, std::size_t i) {
    o.key("id") += std::to_string(r.failed[i].id);
    append_json_string(o.key("reason"), r.failed[i].reason);
  });
  list(w.key("groups"), r.groups.size(), [&](JsonObjectWriter& o, std::size_t i) {
    const RollbackGroup& g = r.groups[i];
    append_json_string(o.key("group_id"), g.group_id);
    append_id_list(o.key("ids"), g.ids);
    append_json_string(o.key("status"), g.status);
  });
  w.close();
  return out;
}

Result<RollbackResult> undo_with_journal(ProcessBackend& backend, Journal& journal,
                                         std::span<const std::int64_t> ids) {
  auto game = connect_game(backend);
  if (!game) return fail("not_connected");
  if (!game->version || *game->version != SUPPORTED_BUILD) return fail("unsupported_build");
  const std::vector<std::uint64_t> candidates = find_instances(*game, game->player_vtable);
  auto writer = open_write_handle(*game);
  if (!writer) return fail("OpenProcess (write) failed");
  const IdentityIndex index = build_identity_index(*game, candidates);
  RollbackResult result =
      rollback_entries(journal, *game, *writer, index, attached_session(*game), ids);
  close_write_handle(*writer);
  return result;
}

}  // namespace fm_core
