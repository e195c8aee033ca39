// apply_report.cpp — the apply_edits answer text.
#include "fm_core/editing/apply_report.hpp"

#include "fm_core/common/json_write.hpp"

namespace fm_core {
namespace {

// The key is written in both cases, so a reader finds group_id on every item: null for a single
// edit, a string for an edit that belongs to a CA/PA group.
void put_group_id(JsonObjectWriter& w, const std::optional<std::string>& group_id) {
  std::string& out = w.key("group_id");
  if (group_id)
    append_json_string(out, *group_id);
  else
    out += "null";
}

// Shared by the skipped and failed lists, which have the same item shape. Each object writer
// appends to the same string as the array around it, so it is closed before the next comma goes
// in.
void put_unapplied(std::string& out, const std::vector<UnappliedItem>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    JsonObjectWriter w(out);
    write_edit_json(w, items[i].edit);
    append_json_string(w.key("reason"), items[i].reason);
    put_group_id(w, items[i].group_id);
    w.close();
  }
  out += ']';
}

}  // namespace

// Ids 4 and 7 give [4,7]; an empty span gives [], not null.
void append_id_list(std::string& out, std::span<const std::int64_t> ids) {
  out += '[';
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k) out += ',';
    out += std::to_string(ids[k]);
  }
  out += ']';
}

// The text is built in call order: a nested array or object must be finished before the next key
// of the object around it is asked for.
std::string apply_answer_json(const std::string& session_id, const ApplyReport& report,
                              const std::string& backup_path) {
  std::string out;
  JsonObjectWriter w(out);
  append_json_string(w.key("session_id"), session_id);
  std::string& applied = w.key("applied");
  applied += '[';
  for (std::size_t i = 0; i < report.applied.size(); ++i) {
    const AppliedItem& item = report.applied[i];
    if (i) applied += ',';
    JsonObjectWriter a(applied);
    write_edit_json(a, item.edit);
    a.key("journal_id") += std::to_string(item.journal_id);
    a.key("old_raw") += std::to_string(item.old_raw);
    a.key("new_raw") += std::to_string(item.new_raw);
    put_group_id(a, item.group_id);
    a.close();
  }
  applied += ']';
  put_unapplied(w.key("skipped"), report.skipped);
  put_unapplied(w.key("failed"), report.failed);
  std::string& groups = w.key("groups");
  groups += '[';
  // A group rejected before any write is listed here too, with no entry ids and a null failed; its
  // reason stands on each of its edits in the skipped list.
  for (std::size_t i = 0; i < report.groups.size(); ++i) {
    const GroupResult& g = report.groups[i];
    if (i) groups += ',';
    JsonObjectWriter o(groups);
    append_json_string(o.key("group_id"), g.group_id);
    append_json_string(o.key("first_name"), g.first_name);
    append_json_string(o.key("last_name"), g.last_name);
    append_json_string(o.key("birth"), g.birth);
    append_json_string(o.key("status"), g.status);
    append_id_list(o.key("entry_ids"), g.entry_ids);
    // The object is present only when the group carries a failure; its rollback text tells whether
    // the earlier bytes are back in the game.
    std::string& failed = o.key("failed");
    if (g.failed) {
      JsonObjectWriter f(failed);
      append_json_string(f.key("reason"), g.failed->reason);
      append_json_string(f.key("rollback"), g.failed->rollback);
      f.close();
    } else {
      failed += "null";
    }
    o.close();
  }
  groups += ']';
  append_json_string(w.key("apply_id"), report.apply_id);
  append_json_string(w.key("backup_path"), backup_path);
  w.close();
  return out;
}

}  // namespace fm_core
