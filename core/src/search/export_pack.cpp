// export_pack.cpp — the edit pack an export writes: one entry per player with the values of the
// chosen columns, in pretty JSON (two blanks per level, "key": value, every object's members in
// ascending byte order of their keys), so that a user can read and edit it by hand and the import
// reads it back. Written straight into the text: an export of 200,000 players would make tens of
// millions of nodes in a JSON tree. The texts between the values are worked out once per export,
// each entry is written through a cursor into room made for its largest size (export_text.hpp),
// and a large export is written in slices on several threads (about 2.4 KB per player with every
// column: 480 MB for 200,000 players).
#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "export_columns.hpp"
#include "export_text.hpp"
#include "fm_core/common/json_write.hpp"
#include "fm_core/search/edit_pack.hpp"
#include "fm_core/search/export.hpp"
#include "fm_core/game_link/player_json.hpp"

namespace fm_core {

using export_detail::Column;
using export_detail::ColumnKind;
using export_detail::ConstText;
using export_detail::kNumberRoom;
using export_detail::put_number;
using export_detail::put_text;

namespace {

// The position indexes in ascending byte order of their codes: AM(C), AM(L), ... WB(R).
std::array<std::size_t, kPositionCount> positions_by_code() {
  std::array<std::size_t, kPositionCount> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [](std::size_t a, std::size_t b) { return POSITION_NAMES[a] < POSITION_NAMES[b]; });
  return order;
}

// The columns of one section of an entry, sorted by key, each key once.
struct PackLayout {
  std::vector<Column> attrs, hidden, personality, info;
  bool ca = false;
  bool pa = false;
};

PackLayout layout_of(std::span<const std::string> columns) {
  PackLayout layout;
  for (const std::string& key : columns) {
    const auto column = export_detail::resolve_column(key);
    if (!column) continue;
    switch (column->kind) {
      case ColumnKind::Attribute: layout.attrs.push_back(*column); break;
      case ColumnKind::Hidden: layout.hidden.push_back(*column); break;
      case ColumnKind::Personality: layout.personality.push_back(*column); break;
      case ColumnKind::Ca: layout.ca = true; break;
      case ColumnKind::Pa: layout.pa = true; break;
      default: layout.info.push_back(*column); break;
    }
  }
  for (auto* section : {&layout.attrs, &layout.hidden, &layout.personality, &layout.info}) {
    std::sort(section->begin(), section->end(),
              [](const Column& a, const Column& b) { return a.key < b.key; });
    section->erase(std::unique(section->begin(), section->end(),
                               [](const Column& a, const Column& b) { return a.key == b.key; }),
                   section->end());
  }
  return layout;
}

// The text before a member's value: the separator (none before the first), line break, indent
// of `level`, quoted key and ": ". Built once per export, not once per player.
std::string member_text(std::string_view key, std::size_t level, bool first) {
  std::string out = first ? "\n" : ",\n";
  out.append(level * 2, ' ');
  append_json_string(out, key);
  out += ": ";
  return out;
}

// The fixed texts of one object: its members' leading texts and its closing text.
struct ObjectTexts {
  std::vector<ConstText> members;
  ConstText close;  // "}" when empty, else line break, indent, "}"

  // The room the object needs when every value takes at most `value_room` bytes.
  std::size_t room(std::size_t value_room) const {
    std::size_t n = 1 + close.room();
    for (const ConstText& m : members) n += m.room() + value_room;
    return n;
  }
};

ObjectTexts object_texts(const std::vector<std::string_view>& keys, std::size_t level) {
  ObjectTexts out;
  for (std::size_t i = 0; i < keys.size(); ++i)
    out.members.emplace_back(member_text(keys[i], level + 1, i == 0));
  std::string close;
  if (!keys.empty()) close.assign("\n").append(level * 2, ' ');
  close += '}';
  out.close = ConstText(close);
  return out;
}

template <class Section>
ObjectTexts section_texts(const Section& columns, std::size_t level) {
  std::vector<std::string_view> keys;
  for (const Column& c : columns) keys.push_back(c.key);
  return object_texts(keys, level);
}

ConstText member(std::string_view key, bool first) { return ConstText(member_text(key, 3, first)); }

// Everything of an entry that is the same for every player: the texts between the values.
// Entries sit at level 2 (inside the players array), their sections at 3, positions at 4.
struct EntryTexts {
  explicit EntryTexts(const PackLayout& layout)
      : layout(layout),
        attrs(section_texts(layout.attrs, 3)),
        hidden(section_texts(layout.hidden, 3)),
        info(section_texts(layout.info, 3)),
        personality(section_texts(layout.personality, 3)),
        positions(position_texts()) {
    const std::size_t keys = k_attrs.room() + k_birth.room() + k_ca.room() + k_first.room() +
                             k_hidden.room() + k_info.room() + k_last.room() + k_pa.room() +
                             k_personality.room();
    // Info values: a text (counted per player), a number, "null" or the positions object.
    const std::size_t info_value = std::max(kNumberRoom, positions.room(kNumberRoom) + 64);
    fixed_room = separator.room() + 1 + keys + 2 * kNumberRoom + attrs.room(kNumberRoom) +
                 hidden.room(kNumberRoom) + info.room(info_value) +
                 personality.room(kNumberRoom) + entry_close.room();
  }

  static ObjectTexts position_texts() {
    std::vector<std::string_view> keys;
    for (const std::size_t i : positions_by_code()) keys.push_back(POSITION_NAMES[i]);
    return object_texts(keys, 4);
  }

  // The most bytes the entry of `p` can take, its separator included.
  std::size_t room(const Player& p) const {
    const auto text = [](const std::optional<std::string>& t) {
      return t ? json_detail::json_string_bound(*t) : 0;
    };
    return fixed_room + json_detail::json_string_bound(p.first_name) +
           json_detail::json_string_bound(p.last_name) +
           json_detail::json_string_bound(p.birth) + text(p.club) + text(p.nation_code) +
           text(p.contract_end) + text(p.contract_start);
  }

  const PackLayout& layout;
  ObjectTexts attrs, hidden, info, personality, positions;
  const std::array<std::size_t, kPositionCount> position_order = positions_by_code();
  const ConstText k_attrs = member("attrs", true);
  const ConstText k_birth = member("birth", false);
  const ConstText k_ca = member("ca", false);
  const ConstText k_first = member("first_name", false);
  const ConstText k_hidden = member("hidden", false);
  const ConstText k_info = member("info", false);
  const ConstText k_last = member("last_name", false);
  const ConstText k_pa = member("pa", false);
  const ConstText k_personality = member("personality", false);
  const ConstText entry_close{"\n    }"};
  const ConstText first_separator{"\n    "};
  const ConstText separator{",\n    "};
  std::size_t fixed_room = 0;
};

template <class T>
char* put_optional(char* out, const std::optional<T>& value) {
  if (value) return put_number(out, *value);
  return put_text(out, "null");
}

char* put_optional_text(char* out, std::optional<std::string_view> text) {
  if (text) return json_detail::put_json_string(out, *text);
  return put_text(out, "null");
}

// The object of `columns`, each column's value `values[column.index]` (null past the end).
char* put_values(char* out, const ObjectTexts& texts, std::span<const std::uint8_t> values,
                 const std::vector<Column>& columns) {
  *out++ = '{';
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out = texts.members[i].put(out);
    const std::size_t at = columns[i].index;
    out = at < values.size() ? export_detail::put_byte(out, values[at]) : put_text(out, "null");
  }
  return texts.close.put(out);
}

char* put_pack_positions(char* out, const EntryTexts& t, const Player& p) {
  if (p.positions.empty()) return put_text(out, "null");
  *out++ = '{';
  bool any = false;
  for (std::size_t k = 0; k < t.position_order.size(); ++k) {
    const std::size_t i = t.position_order[k];
    if (i >= p.positions.size()) continue;
    // The member texts assume every code is written; a short list (never decoded so) keeps the
    // separators right by writing its own.
    if (p.positions.size() == kPositionCount) {
      out = t.positions.members[k].put(out);
    } else {
      out = put_text(out, member_text(POSITION_NAMES[i], 5, !any));
    }
    any = true;
    out = export_detail::put_byte(out, p.positions[i]);
  }
  if (any) out = put_text(out, "\n        ");
  *out++ = '}';
  return out;
}

char* put_info_value(char* out, const EntryTexts& t, const Player& p, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Team: return put_optional_text(out, p.club);
    case ColumnKind::Nationality: return put_optional_text(out, p.nation_code);
    case ColumnKind::Positions: return put_pack_positions(out, t, p);
    case ColumnKind::ContractEnd:
      return put_optional_text(out, export_detail::shown_contract_date(p.contract_end));
    case ColumnKind::ContractStart:
      return put_optional_text(out, export_detail::shown_contract_date(p.contract_start));
    case ColumnKind::Wage:  // a wage of 0 counts as unknown
      return put_optional(out, p.wage && *p.wage != 0 ? p.wage : std::nullopt);
    case ColumnKind::ReleaseFee: return put_optional(out, p.release_fee);
    case ColumnKind::EstValue: return put_optional(out, p.est_value);
    default: return put_text(out, "null");
  }
}

// The entry of `p` with the separator before it; `out` has t.room(p) bytes of room.
char* put_entry(char* out, const EntryTexts& t, const Player& p, bool first) {
  out = (first ? t.first_separator : t.separator).put(out);
  // Members in ascending key order: attrs, birth, ca, first_name, hidden, info, last_name, pa,
  // personality.
  const PackLayout& layout = t.layout;
  *out++ = '{';
  out = t.k_attrs.put(out);
  out = put_values(out, t.attrs, p.attrs, layout.attrs);
  out = t.k_birth.put(out);
  out = json_detail::put_json_string(out, p.birth);
  if (layout.ca) {
    out = t.k_ca.put(out);
    out = put_optional(out, p.ca);
  }
  out = t.k_first.put(out);
  out = json_detail::put_json_string(out, p.first_name);
  out = t.k_hidden.put(out);
  const auto extras = extra_values(p);
  out = put_values(out, t.hidden, extras, layout.hidden);
  out = t.k_info.put(out);
  *out++ = '{';
  for (std::size_t i = 0; i < layout.info.size(); ++i) {
    out = t.info.members[i].put(out);
    out = put_info_value(out, t, p, layout.info[i].kind);
  }
  out = t.info.close.put(out);
  out = t.k_last.put(out);
  out = json_detail::put_json_string(out, p.last_name);
  if (layout.pa) {
    out = t.k_pa.put(out);
    out = put_optional(out, p.pa);
  }
  out = t.k_personality.put(out);
  out = put_values(out, t.personality, extras, layout.personality);
  return t.entry_close.put(out);
}

}  // namespace

std::string edit_pack_text(std::span<const Player> rows, std::span<const std::string> columns) {
  const PackLayout layout = layout_of(columns);
  const EntryTexts texts(layout);

  std::string out = "{";
  out += member_text("format", 1, true);
  append_json_string(out, kPackFormat);
  out += member_text("players", 1, false);
  out += '[';
  // The entries in contiguous slices, each written on a thread of its own into its place.
  export_detail::append_rows(
      out, rows.size(), [&](std::size_t i) { return texts.room(rows[i]); },
      [&](char* at, std::size_t i) { return put_entry(at, texts, rows[i], i == 0); });
  if (!rows.empty()) out += "\n  ";
  out += ']';
  out += member_text("version", 1, false);
  out += std::to_string(kPackVersion);
  out += "\n}";
  return out;
}

}  // namespace fm_core
