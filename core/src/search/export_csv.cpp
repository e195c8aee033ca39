// export_csv.cpp — CSV cells and the CSV table of an export. The file is UTF-8 with a byte-order
// mark (so spreadsheet programs pick the right encoding), cells are joined with ";" and every
// line ends with CR LF. Every cell, header cells included, is escaped as `csv_cell` says; the
// rows are written through a cursor into room made for each line's largest size, in slices on
// several threads (export_text.hpp).
#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "export_columns.hpp"
#include "export_text.hpp"
#include "fm_core/search/export.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core {

using export_detail::Column;
using export_detail::ColumnKind;
using export_detail::kNumberRoom;
using export_detail::put_byte;
using export_detail::put_number;
using export_detail::put_text;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::uint8_t kFirstRank = 20;   // positions rated this or more are listed first
constexpr std::uint8_t kSecondRank = 15;  // then those rated this or more

// Characters that make a spreadsheet read a cell as a formula. Besides '=', '-', '+' and '@',
// a leading TAB or CR is guarded as well: some spreadsheet programs drop leading white space
// before they look for a formula, which is why the usual formula-injection lists name both.
bool starts_formula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=': case '-': case '+': case '@': case '\t': case '\r': return true;
    default: return false;
  }
}

template <class T>
std::string decimal(T value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

// The most bytes csv_cell makes of a text of `size` bytes: an apostrophe, two quotes, every
// byte doubled.
constexpr std::size_t cell_room(std::size_t size) { return 2 * size + 3; }

// Writes csv_cell(text) at `out`, which has cell_room(text.size()) bytes of room.
char* put_cell(char* out, std::string_view text) {
  const bool formula = starts_formula(text);
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return c == ';' || c == '"' || c == '\r' || c == '\n';
  });
  if (plain) {
    if (formula) *out++ = '\'';
    return put_text(out, text);
  }
  *out++ = '"';
  if (formula) *out++ = '\'';
  for (const char c : text) {
    if (c == '"') *out++ = '"';
    *out++ = c;
  }
  *out++ = '"';
  return out;
}

// The position codes rated 20 or more, then those rated 15 to 19, each group in rating order,
// written at `out` (room for every code and separator: kPositionsRoom bytes).
constexpr std::size_t kPositionsRoom = 128;
char* put_positions(char* out, const Player& p) {
  const std::size_t count = std::min(p.positions.size(), kPositionCount);
  char* const start = out;
  for (const bool top : {true, false}) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t rating = p.positions[i];
      const bool in_group = top ? rating >= kFirstRank : rating >= kSecondRank && rating < kFirstRank;
      if (!in_group) continue;
      if (out != start) out = put_text(out, ", ");
      out = put_text(out, POSITION_NAMES[i]);
    }
  }
  return out;
}

// Room for the contract-end cell's text besides the date: " (", a day count, "d)".
constexpr std::size_t kDaysRoom = 4 + kNumberRoom;

// A cell whose text is first written into a local buffer of `room` bytes by `write`.
template <std::size_t kRoom, class Write>
char* put_built_cell(char* out, const Write& write) {
  std::array<char, kRoom> local;
  const char* end = write(local.data());
  return put_cell(out, std::string_view(local.data(), static_cast<std::size_t>(end - local.data())));
}

std::size_t text_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// What the rows of one export have in common.
struct CsvLayout {
  std::vector<Column> columns;
  std::optional<Ymd> reference;
  std::string_view free_agent;

  // The most bytes the line of `p` takes.
  std::size_t room(const Player& p) const {
    std::size_t n = cell_room(p.first_name.size()) + cell_room(p.last_name.size()) +
                    cell_room(p.birth.size()) + 3 + kLineEnd.size();
    for (const Column& column : columns) {
      n += 1;  // the separator
      switch (column.kind) {
        case ColumnKind::Team:
          n += cell_room(std::max(text_size(p.club), free_agent.size()));
          break;
        case ColumnKind::Nationality: n += cell_room(text_size(p.nation_code)); break;
        case ColumnKind::Positions: n += cell_room(kPositionsRoom); break;
        case ColumnKind::ContractEnd: n += cell_room(text_size(p.contract_end) + kDaysRoom); break;
        case ColumnKind::ContractStart: n += cell_room(text_size(p.contract_start)); break;
        default: n += cell_room(kNumberRoom + kNumberRoom / 3 + 1); break;  // money's commas
      }
    }
    return n;
  }
};

char* put_contract_end(char* out, const Player& p, const std::optional<Ymd>& reference) {
  const auto shown = export_detail::shown_contract_date(p.contract_end);
  if (!shown) return out;
  out = put_text(out, *shown);
  if (reference) {
    const std::int64_t days = export_detail::day_number(*parse_ymd(*shown)) -
                              export_detail::day_number(*reference);
    out = put_text(out, " (");
    out = put_number(out, days);
    out = put_text(out, "d)");
  }
  return out;
}

// The cell of `column`; `extras` are extra_values(p).
char* put_value_cell(char* out, const Player& p, std::span<const std::uint8_t> extras,
                     const Column& column, const CsvLayout& layout) {
  switch (column.kind) {
    case ColumnKind::Team: return put_cell(out, p.club ? std::string_view(*p.club) : layout.free_agent);
    case ColumnKind::Nationality:
      return put_cell(out, p.nation_code ? std::string_view(*p.nation_code) : std::string_view());
    case ColumnKind::Positions:
      return put_built_cell<kPositionsRoom>(out, [&](char* at) { return put_positions(at, p); });
    case ColumnKind::Ca: return p.ca ? put_byte(out, *p.ca) : out;
    case ColumnKind::Pa: return p.pa ? put_byte(out, *p.pa) : out;
    case ColumnKind::ContractEnd: {
      const std::size_t room = text_size(p.contract_end) + kDaysRoom;
      if (room > 256) {  // a long stored text: built on the heap
        std::string text(room, '\0');
        text.resize(static_cast<std::size_t>(put_contract_end(text.data(), p, layout.reference) -
                                             text.data()));
        return put_cell(out, text);
      }
      return put_built_cell<256>(out, [&](char* at) { return put_contract_end(at, p, layout.reference); });
    }
    case ColumnKind::ContractStart:
      return put_cell(out, export_detail::shown_contract_date(p.contract_start).value_or(""));
    case ColumnKind::Wage:  // a wage of 0 counts as unknown
      return put_cell(out, format_money(p.wage && *p.wage != 0 ? p.wage : std::nullopt, true));
    case ColumnKind::ReleaseFee: return put_cell(out, format_money(p.release_fee, false));
    case ColumnKind::EstValue: return put_cell(out, format_money(p.est_value, false));
    case ColumnKind::Attribute:
      return column.index < p.attrs.size() ? put_byte(out, p.attrs[column.index]) : out;
    case ColumnKind::Hidden:
    case ColumnKind::Personality: return put_byte(out, extras[column.index]);
  }
  return out;
}

// The line of `p`, at `out` with layout.room(p) bytes of room.
char* put_line(char* out, const Player& p, const CsvLayout& layout) {
  out = put_cell(out, p.first_name);
  *out++ = ';';
  out = put_cell(out, p.last_name);
  *out++ = ';';
  out = put_cell(out, p.birth);
  const auto extras = extra_values(p);
  for (const Column& column : layout.columns) {
    *out++ = ';';
    out = put_value_cell(out, p, extras, column, layout);
  }
  return put_text(out, kLineEnd);
}

void append_line(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i != 0) out += ';';
    out += csv_cell(cells[i]);
  }
  out += kLineEnd;
}

}  // namespace

std::string csv_cell(std::string_view text) {
  std::string cell(cell_room(text.size()), '\0');
  cell.resize(static_cast<std::size_t>(put_cell(cell.data(), text) - cell.data()));
  return cell;
}

std::string format_opt_int(std::optional<std::int64_t> value, std::string fallback) {
  return value ? decimal(*value) : std::move(fallback);
}

std::string format_money(std::optional<std::uint64_t> amount, bool approximate) {
  if (!amount) return {};
  const std::string digits = decimal(*amount);
  std::string out = approximate ? "~" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string csv_text(std::span<const Player> rows, const Query& query,
                     std::span<const std::string> columns, std::string_view lang) {
  CsvLayout layout;
  layout.columns.reserve(columns.size());
  for (const std::string& key : columns)
    if (auto column = export_detail::resolve_column(key)) layout.columns.push_back(*column);
  layout.reference = query.ref_date ? parse_ymd(*query.ref_date) : std::optional<Ymd>();
  layout.free_agent = lang == "tr" ? "Serbest" : "Free agent";

  std::string out(kBom);
  std::vector<std::string> cells;
  cells.reserve(3 + layout.columns.size());
  for (std::string_view key : {"first_name", "last_name", "birth"})
    cells.push_back(header_label(lang, key));
  for (const Column& column : layout.columns) cells.push_back(header_label(lang, column.key));
  append_line(out, cells);

  export_detail::append_rows(
      out, rows.size(), [&](std::size_t i) { return layout.room(rows[i]); },
      [&](char* at, std::size_t i) { return put_line(at, rows[i], layout); });
  return out;
}

}  // namespace fm_core
