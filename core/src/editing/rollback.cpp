// rollback.cpp — the rollback engine behind undo.
#include "fm_core/editing/rollback.hpp"

#include <algorithm>

#include "fm_core/common/json_write.hpp"
#include "fm_core/editing/apply.hpp"
#include "fm_core/editing/apply_report.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/guarded_write.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/player_identity.hpp"
#include "fm_core/game_link/scan.hpp"

namespace fm_core {
namespace {

struct UndoItem {
  std::int64_t key = 0;
  std::optional<std::string> group_id;
  std::int64_t id = 0;                // single entry
  std::vector<JournalEntry> entries;  // group
};

std::optional<std::uint64_t> entry_offset(const JournalEntry& e) {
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

bool same_process(const JournalEntry& e, const std::optional<GameSession>& attached) {
  return attached && e.proc_pid && e.proc_started && *e.proc_pid == attached->pid &&
         static_cast<std::uint64_t>(*e.proc_started) == attached->started;
}

Identity identity_of(const JournalEntry& e) { return {e.first_name, e.last_name, e.birth}; }

struct Context {
  Journal& journal;
  const GameConnection& game;
  MemoryWriter& writer;
  const IdentityIndex& index;
  const std::optional<GameSession>& attached;
  RollbackResult& result;
};

void undo_single(Context& c, std::int64_t id) {
  auto fail_with = [&](std::string reason) { c.result.failed.push_back({id, std::move(reason)}); };
  auto read = journal_get_entry(c.journal, id);
  if (!read) return fail_with(read.error().text());
  if (!*read) return fail_with("no such journal entry");
  const JournalEntry& e = **read;
  if (e.status != "applied") return fail_with("already undone");
  if (e.field_kind != "personality" && e.field_kind != "attr")
    return fail_with("not an attribute entry");
  if (!same_process(e, c.attached)) return fail_with(kOtherProcess);
  auto offset = entry_offset(e);
  if (!offset) return fail_with("unknown attribute '" + e.attr + "'");
  const Identity who = identity_of(e);
  auto addr = lookup_identity(c.index, who);
  if (!addr) return fail_with(addr.error().detail);
  auto table = read_u64(c.game, *addr);
  if (!table || *table != c.game.player_vtable) return fail_with("vtable mismatch");
  if (!holds_identity(c.game, *addr, who)) return fail_with("identity mismatch (names or birth date)");
  const std::uint64_t at = *addr + *offset;
  auto current = read_game_byte(c.game, at);
  if (!current) return fail_with("cannot read current value");
  if (*current != e.new_raw) {
    c.result.conflicts.push_back({id, e.new_raw, *current});
    return;
  }
  const auto old_byte = static_cast<std::uint8_t>(e.old_raw);
  const bool written = write_game_byte(c.writer, at, old_byte);
  auto back = read_game_byte(c.game, at);
  if (!written || !back || *back != old_byte) {
    const auto new_byte = static_cast<std::uint8_t>(e.new_raw);
    const bool rewritten = write_game_byte(c.writer, at, new_byte);
    auto again = read_game_byte(c.game, at);
    const bool restored = rewritten && again && *again == new_byte;
    return fail_with(std::string(written ? "readback mismatch" : "write failed") +
                     "; earlier value " + (restored ? "restored" : "NOT restored"));
  }
  if (auto s = journal_mark_undone(c.journal, id); !s)
    return fail_with("restored but journal update failed: " + s.error().text());
  c.result.restored.push_back({id, e.old_raw});
}

void undo_group(Context& c, const std::string& group_id, const std::vector<JournalEntry>& entries) {
  RollbackGroup group{group_id, {}, "failed"};
  for (const JournalEntry& e : entries) group.ids.push_back(e.id);
  std::sort(group.ids.begin(), group.ids.end());
  auto finish = [&] { c.result.groups.push_back(group); };
  auto fail_all = [&](const std::string& reason) {
    add_failure_per_id(group.ids, reason, c.result.failed);
    finish();
  };
  if (entries.empty()) return finish();
  for (const JournalEntry& e : entries)
    if (!same_process(e, c.attached)) return fail_all(kOtherProcess);
  const Identity who = identity_of(entries.front());
  auto addr = lookup_identity(c.index, who);
  if (!addr) return fail_all(addr.error().code);
  auto table = read_u64(c.game, *addr);
  if (!table || *table != c.game.player_vtable || !holds_identity(c.game, *addr, who))
    return fail_all("stale_or_mismatch");
  std::vector<std::uint64_t> offsets;
  for (const JournalEntry& e : entries) {
    auto offset = entry_offset(e);
    if (!offset) return fail_all("unknown field");
    offsets.push_back(*offset);
  }
  std::vector<RollbackConflict> conflicts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto current = read_game_byte(c.game, *addr + offsets[i]);
    if (!current) return fail_all("cannot read current value");
    if (*current != entries[i].new_raw)
      conflicts.push_back({entries[i].id, entries[i].new_raw, *current});
  }
  if (!conflicts.empty()) {
    c.result.conflicts.insert(c.result.conflicts.end(), conflicts.begin(), conflicts.end());
    group.status = "conflict";
    return finish();
  }
  std::vector<ByteWrite> writes;
  for (std::size_t i = entries.size(); i-- > 0;)
    writes.push_back({offsets[i], static_cast<std::uint8_t>(entries[i].new_raw),
                      static_cast<std::uint8_t>(entries[i].old_raw)});
  const ByteWritesResult w = write_bytes_with_restore(c.game, c.writer, *addr, writes);
  if (!w.done)
    return fail_all(w.code + "; group " + (w.restored ? "rolled back" : "NOT rolled back"));
  group.status = "restored";
  std::vector<std::int64_t> entry_ids;
  for (const JournalEntry& e : entries) entry_ids.push_back(e.id);
  // All rows of the group change together: a failed mark never splits the group.
  if (auto s = journal_mark_all_undone(c.journal, entry_ids); !s) {
    add_failure_per_id(entry_ids, "restored but journal update failed: " + s.error().text(),
                       c.result.failed);
  } else {
    for (const JournalEntry& e : entries) c.result.restored.push_back({e.id, e.old_raw});
  }
  finish();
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

  Context c{journal, game, writer, index, attached, result};
  for (const UndoItem& item : work) {
    if (item.group_id)
      undo_group(c, *item.group_id, item.entries);
    else
      undo_single(c, item.id);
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
