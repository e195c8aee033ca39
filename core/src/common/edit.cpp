// edit.cpp — the `Edit` record's JSON form in answers (import_edit_pack, bulk plans, previews).
#include "fm_core/common/edit.hpp"

#include <string>

namespace fm_core {

// Writes an edit as a nested object into the caller's JSON writer, with the kind as a short
// lower-case word.
std::string_view edit_kind_name(EditKind kind) {
  switch (kind) {
    case EditKind::Attr: return "attr";
    case EditKind::Ca: return "ca";
    case EditKind::Pa: return "pa";
    case EditKind::Personality: return "personality";
  }
  return "attr";
}

void write_edit_json(JsonObjectWriter& w, const Edit& edit) {
  std::string& out = w.key("edit");
  // Both writers append to the same string, so `e` must be closed before `w` takes another key.
  JsonObjectWriter e(out);
  append_json_string(e.key("first_name"), edit.first_name);
  append_json_string(e.key("last_name"), edit.last_name);
  append_json_string(e.key("birth"), edit.birth);
  append_json_string(e.key("attr"), edit.attr);
  e.key("display") += std::to_string(edit.display);
  append_json_string(e.key("kind"), edit_kind_name(edit.kind));
  // An absent value becomes a bare null, so it stays distinct from a stored 0.
  e.key("value") += edit.value ? std::to_string(*edit.value) : std::string("null");
  e.key("expected_old") += edit.expected_old ? std::to_string(*edit.expected_old)
                                             : std::string("null");
  e.close();
}

}  // namespace fm_core
