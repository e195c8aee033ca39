// export_pack.cpp — the edit pack an export writes: one entry per player with the values of the
// chosen columns, in pretty JSON (two blanks per level, "key": value, every object's members in
// ascending byte order of their keys), so that a user can read and edit it by hand and the import
// reads it back. Written straight into the text: an export of 200,000 players would make tens of
// millions of nodes in a JSON tree.
#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "export_columns.hpp"
#include "fm_core/search/edit_pack.hpp"
#include "fm_core/search/export.hpp"
#include "fm_core/game_link/player_json.hpp"

namespace fm_core {

using export_detail::Column;
using export_detail::ColumnKind;

namespace {

// Writes one pretty object or array at nesting level `level` (its closing bracket's indent).
class PrettyContainer {
 public:
  PrettyContainer(std::string& out, std::size_t level, bool array)
      : out_(out), level_(level), array_(array) {
    out_ += array ? '[' : '{';
  }
  // Starts the next member: line break, indent, key, ": ". Returns the text to append to.
  std::string& key(std::string_view name) {
    next();
    append_json_string(out_, name);
    out_ += ": ";
    return out_;
  }
  // Starts the next array element.
  std::string& element() {
    next();
    return out_;
  }
  void close() {
    if (!first_) {
      out_ += '\n';
      indent(level_);
    }
    out_ += array_ ? ']' : '}';
  }
  std::size_t inner_level() const { return level_ + 1; }

 private:
  void next() {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    indent(level_ + 1);
  }
  void indent(std::size_t level) { out_.append(level * 2, ' '); }

  std::string& out_;
  std::size_t level_;
  bool array_;
  bool first_ = true;
};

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

void write_positions(std::string& out, std::size_t level, const Player& p) {
  if (p.positions.empty()) {
    out += "null";
    return;
  }
  static const auto order = positions_by_code();
  PrettyContainer obj(out, level, false);
  for (const std::size_t i : order)
    if (i < p.positions.size()) append_number(obj.key(POSITION_NAMES[i]), p.positions[i]);
  obj.close();
}

void write_info_value(std::string& out, std::size_t level, const Player& p, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Team: return append_optional_text(out, p.club);
    case ColumnKind::Nationality: return append_optional_text(out, p.nation_code);
    case ColumnKind::Positions: return write_positions(out, level, p);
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

void write_values(PrettyContainer& entry, std::string_view name, const Player& p,
                  const std::vector<Column>& columns) {
  std::string& out = entry.key(name);
  PrettyContainer obj(out, entry.inner_level(), false);
  for (const Column& column : columns)
    append_optional(obj.key(column.key), export_detail::column_value(p, column));
  obj.close();
}

void write_entry(std::string& out, std::size_t level, const Player& p, const PackLayout& layout) {
  // Members in ascending key order: attrs, birth, ca, first_name, hidden, info, last_name, pa,
  // personality.
  PrettyContainer entry(out, level, false);
  write_values(entry, "attrs", p, layout.attrs);
  append_json_string(entry.key("birth"), p.birth);
  if (layout.ca) append_optional(entry.key("ca"), p.ca);
  append_json_string(entry.key("first_name"), p.first_name);
  write_values(entry, "hidden", p, layout.hidden);
  {
    std::string& info_out = entry.key("info");
    PrettyContainer info(info_out, entry.inner_level(), false);
    for (const Column& column : layout.info)
      write_info_value(info.key(column.key), info.inner_level(), p, column.kind);
    info.close();
  }
  append_json_string(entry.key("last_name"), p.last_name);
  if (layout.pa) append_optional(entry.key("pa"), p.pa);
  write_values(entry, "personality", p, layout.personality);
  entry.close();
}

}  // namespace

std::string edit_pack_text(std::span<const Player> rows, std::span<const std::string> columns) {
  const PackLayout layout = layout_of(columns);
  std::string out;
  PrettyContainer root(out, 0, false);
  append_json_string(root.key("format"), kPackFormat);
  {
    std::string& players_out = root.key("players");
    PrettyContainer players(players_out, 1, true);
    for (const Player& p : rows) write_entry(players.element(), players.inner_level(), p, layout);
    players.close();
  }
  append_number(root.key("version"), kPackVersion);
  root.close();
  return out;
}

}  // namespace fm_core
