// export_pack.cpp — the edit pack an export writes: one entry per player with the values of the
// chosen columns, in pretty JSON (two blanks per level, "key": value, every object's members in
// ascending byte order of their keys), so that a user can read and edit it by hand and the import
// reads it back. Written straight into the text: an export of 200,000 players would make tens of
// millions of nodes in a JSON tree. The texts between the values are worked out once per export,
// and a large export is written in slices on several threads (about 2.4 KB per player with every
// column: 480 MB for 200,000 players).
#include <algorithm>
#include <array>
#include <charconv>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "export_columns.hpp"
#include "fm_core/search/edit_pack.hpp"
#include "fm_core/search/export.hpp"
#include "fm_core/game_link/player_json.hpp"

namespace fm_core {

using export_detail::Column;
using export_detail::ColumnKind;

namespace {

template <class T>
void append_number(std::string& out, T value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

template <class T>
void append_optional(std::string& out, const std::optional<T>& value) {
  if (value)
    append_number(out, *value);
  else
    out += "null";
}

void append_optional_text(std::string& out, std::optional<std::string_view> text) {
  if (text)
    append_json_string(out, *text);
  else
    out += "null";
}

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
  std::vector<std::string> members;
  std::string close;  // "}" when empty, else line break, indent, "}"
};

ObjectTexts object_texts(const std::vector<std::string_view>& keys, std::size_t level) {
  ObjectTexts out;
  for (std::size_t i = 0; i < keys.size(); ++i)
    out.members.push_back(member_text(keys[i], level + 1, i == 0));
  if (!keys.empty()) out.close.assign("\n").append(level * 2, ' ');
  out.close += '}';
  return out;
}

template <class Section>
ObjectTexts section_texts(const Section& columns, std::size_t level) {
  std::vector<std::string_view> keys;
  for (const Column& c : columns) keys.push_back(c.key);
  return object_texts(keys, level);
}

// Everything of an entry that is the same for every player: the texts between the values.
// Entries sit at level 2 (inside the players array), their sections at 3, positions at 4.
struct EntryTexts {
  explicit EntryTexts(const PackLayout& layout)
      : layout(layout),
        attrs(section_texts(layout.attrs, 3)),
        hidden(section_texts(layout.hidden, 3)),
        info(section_texts(layout.info, 3)),
        personality(section_texts(layout.personality, 3)),
        positions(position_texts()) {}

  static ObjectTexts position_texts() {
    std::vector<std::string_view> keys;
    for (const std::size_t i : positions_by_code()) keys.push_back(POSITION_NAMES[i]);
    return object_texts(keys, 4);
  }

  const PackLayout& layout;
  ObjectTexts attrs, hidden, info, personality, positions;
  const std::array<std::size_t, kPositionCount> position_order = positions_by_code();
  const std::string k_attrs = member_text("attrs", 3, true);
  const std::string k_birth = member_text("birth", 3, false);
  const std::string k_ca = member_text("ca", 3, false);
  const std::string k_first = member_text("first_name", 3, false);
  const std::string k_hidden = member_text("hidden", 3, false);
  const std::string k_info = member_text("info", 3, false);
  const std::string k_last = member_text("last_name", 3, false);
  const std::string k_pa = member_text("pa", 3, false);
  const std::string k_personality = member_text("personality", 3, false);
  const std::string entry_close = "\n    }";
};

void write_values(std::string& out, const ObjectTexts& texts, const Player& p,
                  const std::vector<Column>& columns) {
  out += '{';
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out += texts.members[i];
    append_optional(out, export_detail::column_value(p, columns[i]));
  }
  out += texts.close;
}

void write_positions(std::string& out, const EntryTexts& t, const Player& p) {
  if (p.positions.empty()) {
    out += "null";
    return;
  }
  out += '{';
  bool any = false;
  for (std::size_t k = 0; k < t.position_order.size(); ++k) {
    const std::size_t i = t.position_order[k];
    if (i >= p.positions.size()) continue;
    // The member texts assume every code is written; a short list (never decoded so) keeps the
    // separators right by writing its own.
    if (p.positions.size() == kPositionCount) {
      out += t.positions.members[k];
    } else {
      out += member_text(POSITION_NAMES[i], 5, !any);
    }
    any = true;
    append_number(out, p.positions[i]);
  }
  if (any) out.append("\n").append(8, ' ');
  out += '}';
}

void write_info_value(std::string& out, const EntryTexts& t, const Player& p, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Team: return append_optional_text(out, p.club);
    case ColumnKind::Nationality: return append_optional_text(out, p.nation_code);
    case ColumnKind::Positions: return write_positions(out, t, p);
    case ColumnKind::ContractEnd:
      return append_optional_text(out, export_detail::shown_contract_date(p.contract_end));
    case ColumnKind::ContractStart:
      return append_optional_text(out, export_detail::shown_contract_date(p.contract_start));
    case ColumnKind::Wage:  // a wage of 0 counts as unknown
      return append_optional(out, p.wage && *p.wage != 0 ? p.wage : std::nullopt);
    case ColumnKind::ReleaseFee: return append_optional(out, p.release_fee);
    case ColumnKind::EstValue: return append_optional(out, p.est_value);
    default: out += "null";
  }
}

void write_entry(std::string& out, const EntryTexts& t, const Player& p) {
  // Members in ascending key order: attrs, birth, ca, first_name, hidden, info, last_name, pa,
  // personality.
  const PackLayout& layout = t.layout;
  out += '{';
  out += t.k_attrs;
  write_values(out, t.attrs, p, layout.attrs);
  out += t.k_birth;
  append_json_string(out, p.birth);
  if (layout.ca) {
    out += t.k_ca;
    append_optional(out, p.ca);
  }
  out += t.k_first;
  append_json_string(out, p.first_name);
  out += t.k_hidden;
  write_values(out, t.hidden, p, layout.hidden);
  out += t.k_info;
  out += '{';
  for (std::size_t i = 0; i < layout.info.size(); ++i) {
    out += t.info.members[i];
    write_info_value(out, t, p, layout.info[i].kind);
  }
  out += t.info.close;
  out += t.k_last;
  append_json_string(out, p.last_name);
  if (layout.pa) {
    out += t.k_pa;
    append_optional(out, p.pa);
  }
  out += t.k_personality;
  write_values(out, t.personality, p, layout.personality);
  out += t.entry_close;
}

// The players array's elements for `rows`, the first of them the array's first when `first`.
std::string player_elements(std::span<const Player> rows, const EntryTexts& t, bool first) {
  std::string out;
  constexpr std::size_t kSample = 64;  // entries written before the text is sized for the rest
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == kSample) out.reserve(out.size() / kSample * rows.size() * 21 / 20);
    out += first && i == 0 ? "\n    " : ",\n    ";
    write_entry(out, t, rows[i]);
  }
  return out;
}

// Slices of the rows written side by side: one per core up to eight, a few thousand rows each.
std::size_t pack_slices(std::size_t count) {
  constexpr std::size_t kMinPerSlice = 2048;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({cores, std::size_t{8}, count / kMinPerSlice}));
}

}  // namespace

std::string edit_pack_text(std::span<const Player> rows, std::span<const std::string> columns) {
  const PackLayout layout = layout_of(columns);
  const EntryTexts texts(layout);

  // The entries in contiguous slices, each written on a thread of its own into its own text;
  // joined in order they are the text one pass writes.
  const std::size_t slices = pack_slices(rows.size());
  const std::size_t per = (rows.size() + slices - 1) / slices;
  std::vector<std::string> parts(slices);
  auto run = [&](std::size_t k) {
    const std::size_t begin = std::min(rows.size(), k * per);
    parts[k] = player_elements(rows.subspan(begin, std::min(rows.size(), begin + per) - begin),
                               texts, k == 0);
  };
  std::vector<std::future<void>> others;
  try {
    for (std::size_t k = 1; k < slices; ++k) others.push_back(std::async(std::launch::async, run, k));
  } catch (const std::system_error&) {
    // No thread to be had: the slices not started are written here.
  }
  run(0);
  for (std::size_t k = others.size() + 1; k < slices; ++k) run(k);
  for (auto& f : others) f.get();

  std::size_t total = 0;
  for (const std::string& part : parts) total += part.size();
  std::string out;
  out.reserve(total + 128);
  out += "{";
  out += member_text("format", 1, true);
  append_json_string(out, kPackFormat);
  out += member_text("players", 1, false);
  out += '[';
  for (std::string& part : parts) {
    out += part;
    std::string().swap(part);  // give each part back once copied
  }
  if (!rows.empty()) out += "\n  ";
  out += ']';
  out += member_text("version", 1, false);
  append_number(out, kPackVersion);
  out += "\n}";
  return out;
}

}  // namespace fm_core
