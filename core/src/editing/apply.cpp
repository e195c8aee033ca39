// apply.cpp — the apply engine: single edits, CA/PA groups, and the no-resolution branch. Every
// write of a call is planned first and announced in one commit; then the writes, each with its
// fresh checks and read-back; then one commit of what they left. Usual case: two commits for the
// whole call, one byte read and one write and read-back per edit.
#include "fm_core/editing/apply.hpp"

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "fm_core/editing/ca_plan.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/guarded_write.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/editing/journal_write.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/scan.hpp"

namespace fm_core {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

Identity identity_of_edit(const Edit& e) { return {e.first_name, e.last_name, e.birth}; }

// The working list split into single edits and per-player groups (players with a ca or pa edit).
struct Partition {
  std::vector<const Edit*> singles;
  std::vector<std::vector<const Edit*>> groups;
};

Partition partition(std::span<const Edit> working) {
  std::unordered_set<Identity, IdentityHash> grouped;
  for (const Edit& e : working)
    if (e.kind == EditKind::Ca || e.kind == EditKind::Pa) grouped.insert(identity_of_edit(e));
  Partition p;
  std::unordered_map<Identity, std::size_t, IdentityHash> order;  // its group's position
  for (const Edit& e : working) {
    Identity id = identity_of_edit(e);
    if (!grouped.count(id)) {
      p.singles.push_back(&e);
      continue;
    }
    auto [it, fresh] = order.try_emplace(std::move(id), p.groups.size());
    if (fresh) p.groups.emplace_back();
    p.groups[it->second].push_back(&e);
  }
  return p;
}

std::vector<Edit> copies(const std::vector<const Edit*>& edits) {
  std::vector<Edit> out;
  out.reserve(edits.size());
  for (const Edit* e : edits) out.push_back(*e);
  return out;
}

GroupResult start_group(const std::string& group_id, const Edit& first) {
  GroupResult g;
  g.group_id = group_id;
  g.first_name = first.first_name;
  g.last_name = first.last_name;
  g.birth = first.birth;
  return g;
}

void skip_group(const std::vector<const Edit*>& edits, const std::string& group_id,
                const std::string& reason, ApplyReport& report) {
  for (const Edit* e : edits) report.skipped.push_back({*e, reason, group_id});
}

struct Session {
  Journal& journal;
  const std::string& run_id;
  const GameConnection& game;
  MemoryWriter& writer;
  const IdentityIndex& index;
  ApplyPhases* phases;
  const PendingFields& pending;  // values whose earlier write is not settled: not written over
};

// One single edit of the call: planned (its byte, the byte found and the byte to write, and later
// its row), or settled at once with the outcome that needs no write.
struct SingleItem {
  const Edit* edit = nullptr;
  bool planned = false;
  std::uint64_t offset = 0;
  std::uint8_t old_raw = 0;
  std::uint8_t new_raw = 0;
  std::int64_t row = 0;
  WriteOutcome outcome;
};

WriteOutcome settled_outcome(WriteOutcome::Kind kind, std::string text) {
  WriteOutcome o;
  o.kind = kind;
  o.text = std::move(text);
  return o;
}

// Plans the single edits against the game as it is now, each against the byte an earlier single
// edit of the call will have written there (`planned`, by address) where there is one. Their
// players are checked and their bytes read in batches.
std::vector<SingleItem> plan_singles(const Session& s, const std::vector<const Edit*>& edits) {
  using K = WriteOutcome::Kind;
  std::vector<SingleItem> items(edits.size());
  std::vector<EditTarget> targets;
  targets.reserve(edits.size());
  std::vector<Identity> ids;
  std::vector<std::size_t> resolved;  // the positions of the edits that resolve
  for (std::size_t i = 0; i < edits.size(); ++i) {
    items[i].edit = edits[i];
    targets.push_back(resolve_edit_target(*edits[i]));
    if (!targets[i].resolved) {
      items[i].outcome = settled_outcome(K::Skipped, targets[i].message);
      continue;
    }
    resolved.push_back(i);
    ids.push_back(identity_of_edit(*edits[i]));
  }
  const auto addrs = locate_players(s.game, s.game.player_vtable, s.index, ids);
  std::vector<std::uint64_t> bytes_at;
  for (std::size_t k = 0; k < resolved.size(); ++k)
    if (addrs[k]) bytes_at.push_back(*addrs[k] + targets[resolved[k]].offset);
  const auto found = read_game_bytes(s.game, bytes_at);

  std::unordered_map<std::uint64_t, std::uint8_t> planned;
  std::size_t next_byte = 0;
  for (std::size_t k = 0; k < resolved.size(); ++k) {
    SingleItem& item = items[resolved[k]];
    const EditTarget& t = targets[resolved[k]];
    if (!addrs[k]) {
      item.outcome = settled_outcome(K::Skipped, addrs[k].error().text());
      continue;
    }
    if (s.pending.holds_byte(ids[k], t.offset)) {
      ++next_byte;
      item.outcome = settled_outcome(K::Failed, kNotSettledYet);
      continue;
    }
    const std::uint64_t at = bytes_at[next_byte];
    std::optional<std::uint8_t> current = found[next_byte++];
    if (auto it = planned.find(at); it != planned.end()) current = it->second;
    if (!current) {
      item.outcome = settled_outcome(K::Failed, "cannot read current value");
      continue;
    }
    if (same_edit_value(item.edit->kind, *current, t.raw)) {
      item.outcome = settled_outcome(K::Skipped, "unchanged");
      continue;
    }
    planned[at] = t.raw;
    item.planned = true;
    item.offset = t.offset;
    item.old_raw = *current;
    item.new_raw = t.raw;
  }
  return items;
}

// One CA/PA group of the call: rejected with a reason (nothing to write), or planned with its
// change records and the edits that change nothing.
struct GroupItem {
  const std::vector<const Edit*>* edits = nullptr;
  GroupResult result;
  std::optional<std::string> rejected;
  Identity id;
  std::uint64_t addr = 0;
  std::vector<GroupChange> changes;
  std::vector<const Edit*> unchanged;
  std::vector<std::int64_t> rows;
  std::optional<std::string> failure;  // the write failed, or was refused: the reason
  std::string rollback;                // and whether the earlier bytes are back
  // Whether its bytes are written: not when rejected, nor refused before any write.
  bool writes() const { return !rejected && !failure; }
};

GroupItem plan_group(const Session& s, const std::vector<const Edit*>& edits,
                     const std::string& group_id) {
  GroupItem g;
  g.edits = &edits;
  g.result = start_group(group_id, *edits.front());
  auto reject = [&](const std::string& reason) {
    g.rejected = reason;
    return std::move(g);
  };

  std::vector<EditTarget> targets;
  std::unordered_set<std::uint64_t> offsets;
  for (const Edit* e : edits) {
    EditTarget t = resolve_edit_target(*e);
    if (!t.resolved) return reject(t.code);
    if (!offsets.insert(t.offset).second) return reject("duplicate_edit");
    targets.push_back(std::move(t));
  }
  g.id = identity_of_edit(*edits.front());
  auto addr = verify_player_at(s.game, s.game.player_vtable, s.index, g.id);
  if (!addr) return reject(addr.error().code);
  g.addr = *addr;
  auto ca_now = read_game_byte(s.game, *addr + kCaOffset);
  auto pa_now = read_game_byte(s.game, *addr + kPaOffset);
  if (!ca_now || !pa_now || *ca_now > 200 || *pa_now > 200) return reject("stale_or_mismatch");

  std::optional<std::uint8_t> new_ca;
  std::optional<std::uint8_t> new_pa;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const Edit& e = *edits[i];
    auto current = read_game_byte(s.game, *addr + targets[i].offset);
    if (!current) return reject("stale_or_mismatch");
    if ((e.kind == EditKind::Ca || e.kind == EditKind::Pa) && e.expected_old &&
        *e.expected_old != *current)
      return reject("stale_or_mismatch");
    if (e.kind == EditKind::Ca && !new_ca) new_ca = targets[i].raw;
    if (e.kind == EditKind::Pa && !new_pa) new_pa = targets[i].raw;
    if (same_edit_value(e.kind, *current, targets[i].raw))
      g.unchanged.push_back(&e);
    else
      g.changes.push_back({e, targets[i].offset, *current, targets[i].raw});
  }
  const std::uint8_t ca_after = new_ca.value_or(*ca_now);
  if (new_pa) {
    if (*new_pa < ca_after) return reject("out_of_range");
  } else if (ca_after > *pa_now) {
    Edit derived;
    derived.first_name = g.id.first_name;
    derived.last_name = g.id.last_name;
    derived.birth = g.id.birth;
    derived.kind = EditKind::Pa;
    derived.value = ca_after;
    g.changes.push_back({std::move(derived), kPaOffset, *pa_now, ca_after});
  }
  if (g.changes.empty()) return reject("unchanged");
  for (const GroupChange& c : g.changes)
    if (s.pending.holds_byte(g.id, c.offset)) {
      g.failure = kNotSettledYet;
      g.rollback = "restored";  // nothing was written
      break;
    }
  return g;
}

// Writes a planned group: the player and every byte are checked again (time passed since the
// plan; a change since makes it skipped, nothing written), then the bytes are written all or
// nothing.
void write_group(const Session& s, GroupItem& g) {
  auto addr = verify_player_at(s.game, s.game.player_vtable, s.index, g.id);
  bool same = addr && *addr == g.addr;
  for (std::size_t i = 0; same && i < g.changes.size(); ++i) {
    auto now = read_game_byte(s.game, g.addr + g.changes[i].offset);
    same = now && *now == g.changes[i].old_raw;
  }
  if (!same) {
    g.rejected = "stale_or_mismatch";
    return;
  }
  std::vector<ByteWrite> bytes;
  bytes.reserve(g.changes.size());
  for (const GroupChange& c : g.changes) bytes.push_back({c.offset, c.old_raw, c.new_raw});
  const ByteWritesResult written = write_bytes_with_restore(s.game, s.writer, g.addr, bytes);
  if (!written.done) {
    g.failure = written.code;
    g.rollback = written.restored ? "restored" : "not_restored";
  }
}

// The group's part of the report, in its order: its items, then its result.
void report_group(GroupItem& g, ApplyReport& report) {
  const std::string& group_id = g.result.group_id;
  if (g.rejected) {
    skip_group(*g.edits, group_id, *g.rejected, report);
  } else if (g.failure) {
    fail_group(copies(*g.edits), group_id, report, g.result, *g.failure, g.rollback);
  } else {
    g.result.status = "applied";
    g.result.entry_ids = g.rows;
    for (std::size_t i = 0; i < g.changes.size(); ++i)
      report.applied.push_back(
          {g.changes[i].edit, g.rows[i], g.changes[i].old_raw, g.changes[i].new_raw, group_id});
    for (const Edit* e : g.unchanged) report.skipped.push_back({*e, "unchanged", group_id});
  }
  report.groups.push_back(std::move(g.result));
}

// The single edit's part of the report.
void report_single(const SingleItem& item, ApplyReport& report) {
  using K = WriteOutcome::Kind;
  const WriteOutcome& o = item.outcome;
  switch (o.kind) {
    case K::Written:
      report.applied.push_back({*item.edit, item.row, o.old_raw, o.new_raw, {}});
      break;
    case K::Skipped: report.skipped.push_back({*item.edit, o.text, {}}); break;
    case K::Failed: report.failed.push_back({*item.edit, o.text, {}}); break;
    case K::Stale:  // the byte changed after the plan: nothing was written
      report.skipped.push_back({*item.edit, "stale_or_mismatch", {}});
      break;
  }
}

// Restores the journal's apply id to none when the call ends, whatever the path.
struct ApplyIdScope {
  Journal& journal;
  ~ApplyIdScope() { journal.set_apply_id(std::nullopt); }
};

}  // namespace

std::optional<GameSession> attached_session(const GameProcess& game) {
  if (!game.is_open()) return std::nullopt;
  auto started = game.handle().creation_time();
  if (!started) return std::nullopt;
  return GameSession{*started, game.pid};
}

ApplyReport apply_attached(Journal& journal, const std::string& run_id,
                           const GameConnection& game, MemoryWriter& writer,
                           const IdentityIndex& index, std::span<const Edit> working,
                           ApplyPhases* phases) {
  using K = WriteOutcome::Kind;
  const std::string apply_id = make_apply_id();
  journal.set_apply_id(apply_id);
  ApplyIdScope clear{journal};
  // The values whose earlier writes the settle before this call could not settle: when they
  // cannot be read, no row is written (below) and every planned edit fails with the error.
  auto pending = PendingFields::load(journal, attached_session(game));
  const PendingFields none;
  const Session s{journal, run_id, game, writer, index, phases, pending ? *pending : none};
  const Partition parts = partition(working);

  // Plan every write of the call against the game as it is.
  auto t0 = Clock::now();
  std::vector<SingleItem> singles = plan_singles(s, parts.singles);
  const std::string stamp = group_id_stamp();
  std::vector<GroupItem> groups;
  groups.reserve(parts.groups.size());
  for (std::size_t g = 0; g < parts.groups.size(); ++g)
    groups.push_back(plan_group(s, parts.groups[g], "g" + stamp + "-" + std::to_string(g)));

  // First commit: every row, pending, before the first game byte.
  std::vector<PendingApplyRow> rows;
  for (const SingleItem& item : singles)
    if (item.planned) rows.push_back({item.edit, item.old_raw, item.new_raw, nullptr});
  for (const GroupItem& g : groups)
    if (g.writes())
      for (const GroupChange& c : g.changes)
        rows.push_back({&c.edit, c.old_raw, c.new_raw, &g.result.group_id});
  if (phases) phases->write_plan_ms += ms_since(t0);
  t0 = Clock::now();
  auto ids = !pending     ? Result<std::vector<std::int64_t>>(fail(pending.error()))
             : rows.empty() ? Result<std::vector<std::int64_t>>(std::vector<std::int64_t>{})
                            : insert_pending_apply_rows(journal, run_id, rows);
  if (phases) phases->journal_ms += ms_since(t0);
  if (!ids) {
    const std::string reason = "journal_failed: " + ids.error().text();
    for (SingleItem& item : singles)
      if (item.planned) item.outcome = settled_outcome(K::Failed, reason);
    for (GroupItem& g : groups)
      if (g.writes()) {
        g.failure = reason;
        g.rollback = "restored";  // nothing was written
      }
  } else {
    // Write with read-back; each outcome decides its row.
    RowOutcomes outcomes;
    std::size_t next = 0;
    t0 = Clock::now();
    for (SingleItem& item : singles) {
      if (!item.planned) continue;
      item.row = (*ids)[next++];
      item.outcome = guarded_write(game, writer, game.player_vtable, index, *item.edit,
                                   item.offset, item.new_raw, true, item.old_raw);
      if (item.outcome.kind == K::Written)
        outcomes.settled.push_back(item.row);
      else if (item.outcome.restored)
        outcomes.deleted.push_back(item.row);
      // else: the byte may hold anything; the row stays pending and is settled later
    }
    for (GroupItem& g : groups) {
      if (!g.writes()) continue;
      g.rows.assign(ids->begin() + static_cast<std::ptrdiff_t>(next),
                    ids->begin() + static_cast<std::ptrdiff_t>(next + g.changes.size()));
      next += g.changes.size();
      write_group(s, g);
      if (!g.rejected && !g.failure)
        outcomes.settled.insert(outcomes.settled.end(), g.rows.begin(), g.rows.end());
      else if (g.rejected || g.rollback == "restored")
        outcomes.deleted.insert(outcomes.deleted.end(), g.rows.begin(), g.rows.end());
      // else: some bytes may stand; the rows stay pending and are settled later
    }
    if (phases) phases->writes_ms += ms_since(t0);
    // Second commit. When it fails the written rows stay pending and are settled as applied by
    // the next writing job, so the answer stands as it is.
    t0 = Clock::now();
    (void)commit_row_outcomes(journal, outcomes);
    if (phases) phases->journal_ms += ms_since(t0);
  }

  ApplyReport report;
  for (const SingleItem& item : singles) report_single(item, report);
  for (GroupItem& g : groups) report_group(g, report);
  report.apply_id = apply_id;
  return report;
}

namespace {

// No edit resolves: every single edit is skipped with its message, every group with the code
// of its first edit. No scan, no write access, no row.
ApplyReport no_resolution_report(Journal& journal, std::span<const Edit> edits) {
  const std::string apply_id = make_apply_id();
  journal.set_apply_id(apply_id);
  ApplyIdScope clear{journal};
  const Partition parts = partition(edits);
  ApplyReport report;
  for (const Edit* e : parts.singles)
    report.skipped.push_back({*e, resolve_edit_target(*e).message, {}});
  const std::string stamp = group_id_stamp();
  for (std::size_t g = 0; g < parts.groups.size(); ++g) {
    const std::string group_id = "g" + stamp + "-" + std::to_string(g);
    skip_group(parts.groups[g], group_id, resolve_edit_target(*parts.groups[g].front()).code,
               report);
    report.groups.push_back(start_group(group_id, *parts.groups[g].front()));
  }
  report.apply_id = apply_id;
  return report;
}

}  // namespace

Result<ApplyReport> apply_with_journal(ProcessBackend& backend, Journal& journal,
                                       const std::string& run_id, std::span<const Edit> edits,
                                       const EditOptions& options, const CaModel* model,
                                       ApplyPhases* phases) {
  auto game = connect_game(backend);
  if (!game) return fail("not_connected");
  if (!game->version || *game->version != SUPPORTED_BUILD) return fail("unsupported_build");
  // The rows name the process this call writes to, read from its own handle.
  journal.set_process(attached_session(*game));

  bool any = false;
  for (const Edit& e : edits)
    if (resolve_edit_target(e).resolved) {
      any = true;
      break;
    }
  if (!any) return no_resolution_report(journal, edits);

  auto t0 = Clock::now();
  const std::vector<std::uint64_t> candidates = find_instances(*game, game->player_vtable);
  if (phases) phases->scan_ms = ms_since(t0);
  t0 = Clock::now();
  const IdentityIndex index = build_identity_index(*game, candidates);
  if (phases) phases->index_ms = ms_since(t0);
  t0 = Clock::now();
  std::vector<Edit> working(edits.begin(), edits.end());
  for (CaPlan& plan : plan_edits(*game, index, model, edits, options))
    for (Edit& d : plan.derived) working.push_back(std::move(d));
  if (phases) phases->plan_ms = ms_since(t0);

  auto writer = open_write_handle(*game);
  if (!writer) return fail("OpenProcess (write) failed");
  ApplyReport report = apply_attached(journal, run_id, *game, *writer, index, working, phases);
  close_write_handle(*writer);
  return report;
}

}  // namespace fm_core
