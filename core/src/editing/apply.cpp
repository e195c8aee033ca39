// apply.cpp — the apply engine: single edits, CA/PA groups, and the no-resolution branch.
#include "fm_core/editing/apply.hpp"

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "fm_core/editing/ca_plan.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/guarded_write.hpp"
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
};

// Puts the written single edits back, each only when its byte still holds what was written.
std::vector<bool> rollback_single_writes(const Session& s,
                                         std::span<const SingleOutcome* const> written) {
  std::vector<bool> restored(written.size(), false);
  // Newest first: two writes of one byte must end at the byte found before the first.
  for (std::size_t i = written.size(); i-- > 0;) {
    const SingleOutcome& w = *written[i];
    auto offset = edit_field_offset(w.edit);
    if (!offset) continue;
    const WriteOutcome back =
        guarded_write(s.game, s.writer, s.game.player_vtable, s.index, w.edit, *offset,
                      w.outcome.old_raw, true, w.outcome.new_raw);
    restored[i] = back.kind == WriteOutcome::Kind::Written;
  }
  return restored;
}

// Writes the group's old bytes back, newest first, after checking each still holds the byte
// written. True when every byte is back.
bool restore_group(const Session& s, const Identity& id, std::span<const GroupChange> changes) {
  auto addr = verify_player_at(s.game, s.game.player_vtable, s.index, id);
  if (!addr) return false;
  bool all = true;
  for (std::size_t i = changes.size(); i-- > 0;) {
    const std::uint64_t at = *addr + changes[i].offset;
    auto now = read_game_byte(s.game, at);
    if (!now || *now != changes[i].new_raw) {
      all = false;  // changed by the game meanwhile: not ours to overwrite
      continue;
    }
    const bool written = write_game_byte(s.writer, at, changes[i].old_raw);
    auto back = read_game_byte(s.game, at);
    if (!written || !back || *back != changes[i].old_raw) all = false;
  }
  return all;
}

void apply_group(const Session& s, const std::vector<const Edit*>& edits,
                 const std::string& group_id, ApplyReport& report) {
  GroupResult group = start_group(group_id, *edits.front());
  auto reject = [&](const std::string& reason) {
    skip_group(edits, group_id, reason, report);
    report.groups.push_back(std::move(group));
  };

  std::vector<EditTarget> targets;
  std::unordered_set<std::uint64_t> offsets;
  for (const Edit* e : edits) {
    EditTarget t = resolve_edit_target(*e);
    if (!t.resolved) return reject(t.code);
    if (!offsets.insert(t.offset).second) return reject("duplicate_edit");
    targets.push_back(std::move(t));
  }
  const Identity id = identity_of_edit(*edits.front());
  auto addr = verify_player_at(s.game, s.game.player_vtable, s.index, id);
  if (!addr) return reject(addr.error().code);
  auto ca_now = read_game_byte(s.game, *addr + kCaOffset);
  auto pa_now = read_game_byte(s.game, *addr + kPaOffset);
  if (!ca_now || !pa_now || *ca_now > 200 || *pa_now > 200) return reject("stale_or_mismatch");

  std::vector<GroupChange> changes;
  std::vector<const Edit*> unchanged;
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
      unchanged.push_back(&e);
    else
      changes.push_back({e, targets[i].offset, *current, targets[i].raw});
  }
  const std::uint8_t ca_after = new_ca.value_or(*ca_now);
  if (new_pa) {
    if (*new_pa < ca_after) return reject("out_of_range");
  } else if (ca_after > *pa_now) {
    Edit derived;
    derived.first_name = id.first_name;
    derived.last_name = id.last_name;
    derived.birth = id.birth;
    derived.kind = EditKind::Pa;
    derived.value = ca_after;
    changes.push_back({std::move(derived), kPaOffset, *pa_now, ca_after});
  }
  if (changes.empty()) return reject("unchanged");

  std::vector<ByteWrite> bytes;
  bytes.reserve(changes.size());
  for (const GroupChange& c : changes) bytes.push_back({c.offset, c.old_raw, c.new_raw});
  auto t0 = Clock::now();
  const ByteWritesResult written = write_bytes_with_restore(s.game, s.writer, *addr, bytes);
  if (s.phases) s.phases->writes_ms += ms_since(t0);
  const std::vector<Edit> group_edits = copies(edits);
  if (!written.done) {
    fail_group(group_edits, group_id, report, group, written.code,
               written.restored ? "restored" : "not_restored");
    report.groups.push_back(std::move(group));
    return;
  }
  t0 = Clock::now();
  auto ids = journal_group(s.journal, s.run_id, group_id, changes);
  if (s.phases) s.phases->journal_ms += ms_since(t0);
  if (!ids) {
    const bool restored = restore_group(s, id, changes);
    fail_group(group_edits, group_id, report, group, "journal_failed: " + ids.error().text(),
               restored ? "restored" : "not_restored");
    report.groups.push_back(std::move(group));
    return;
  }
  group.status = "applied";
  group.entry_ids = *ids;
  for (std::size_t i = 0; i < changes.size(); ++i)
    report.applied.push_back(
        {changes[i].edit, (*ids)[i], changes[i].old_raw, changes[i].new_raw, group_id});
  for (const Edit* e : unchanged) report.skipped.push_back({*e, "unchanged", group_id});
  report.groups.push_back(std::move(group));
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
  const std::string apply_id = make_apply_id();
  journal.set_apply_id(apply_id);
  ApplyIdScope clear{journal};
  const Session s{journal, run_id, game, writer, index, phases};
  const Partition parts = partition(working);

  std::vector<SingleOutcome> outcomes;
  outcomes.reserve(parts.singles.size());
  auto t0 = Clock::now();
  for (const Edit* e : parts.singles) {
    EditTarget t = resolve_edit_target(*e);
    WriteOutcome o;
    if (!t.resolved) {
      o.kind = WriteOutcome::Kind::Skipped;
      o.text = t.message;
    } else {
      o = guarded_write(game, writer, game.player_vtable, index, *e, t.offset, t.raw, false, 0);
    }
    outcomes.push_back({*e, std::move(o)});
  }
  if (phases) phases->writes_ms += ms_since(t0);
  t0 = Clock::now();
  ApplyReport report = journal_single_edits(
      journal, run_id, outcomes,
      [&s](std::span<const SingleOutcome* const> w) { return rollback_single_writes(s, w); });
  if (phases) phases->journal_ms += ms_since(t0);

  const std::string stamp = group_id_stamp();
  for (std::size_t g = 0; g < parts.groups.size(); ++g)
    apply_group(s, parts.groups[g], "g" + stamp + "-" + std::to_string(g), report);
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
