// export_csv.cpp — CSV cells and the CSV table of an export. The file is UTF-8 with a byte-order
// mark (so spreadsheet programs pick the right encoding), cells are joined with ";" and every
// line ends with CR LF. Every cell, header cells included, passes through `csv_cell`.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "export_columns.hpp"
#include "fm_core/search/export.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core {

using export_detail::Column;
using export_detail::ColumnKind;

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

// The position codes rated 20 or more, then those rated 15 to 19, each group in rating order.
std::string positions_cell(const Player& p) {
  const std::size_t count = std::min(p.positions.size(), kPositionCount);
  std::string out;
  for (const bool top : {true, false}) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t rating = p.positions[i];
      const bool in_group = top ? rating >= kFirstRank : rating >= kSecondRank && rating < kFirstRank;
      if (!in_group) continue;
      if (!out.empty()) out += ", ";
      out += POSITION_NAMES[i];
    }
  }
  return out;
}

std::string contract_end_cell(const Player& p, const std::optional<Ymd>& reference) {
  const auto shown = export_detail::shown_contract_date(p.contract_end);
  if (!shown) return {};
  std::string out(*shown);
  if (reference) {
    const std::int64_t days = export_detail::day_number(*parse_ymd(*shown)) -
                              export_detail::day_number(*reference);
    out += " (" + decimal(days) + "d)";
  }
  return out;
}

std::string cell_of(const Player& p, const Column& column, const std::optional<Ymd>& reference,
                    std::string_view free_agent) {
  switch (column.kind) {
    case ColumnKind::Team: return p.club ? *p.club : std::string(free_agent);
    case ColumnKind::Nationality: return p.nation_code.value_or("");
    case ColumnKind::Positions: return positions_cell(p);
    case ColumnKind::Ca: return p.ca ? decimal(*p.ca) : std::string();
    case ColumnKind::Pa: return p.pa ? decimal(*p.pa) : std::string();
    case ColumnKind::ContractEnd: return contract_end_cell(p, reference);
    case ColumnKind::ContractStart:
      return std::string(export_detail::shown_contract_date(p.contract_start).value_or(""));
    case ColumnKind::Wage:  // a wage of 0 counts as unknown
      return format_money(p.wage && *p.wage != 0 ? p.wage : std::nullopt, true);
    case ColumnKind::ReleaseFee: return format_money(p.release_fee, false);
    case ColumnKind::EstValue: return format_money(p.est_value, false);
    case ColumnKind::Attribute:
    case ColumnKind::Hidden:
    case ColumnKind::Personality: {
      const auto value = export_detail::column_value(p, column);
      return value ? decimal(*value) : std::string();
    }
  }
  return {};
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
  std::string cell;
  if (starts_formula(text)) cell += '\'';
  cell.append(text);
  if (cell.find_first_of(";\"\r\n") == std::string::npos) return cell;
  std::string quoted;
  quoted.reserve(cell.size() + 2);
  quoted += '"';
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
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
  std::vector<Column> resolved;
  resolved.reserve(columns.size());
  for (const std::string& key : columns)
    if (auto column = export_detail::resolve_column(key)) resolved.push_back(*column);
  const std::optional<Ymd> reference =
      query.ref_date ? parse_ymd(*query.ref_date) : std::optional<Ymd>();
  const std::string_view free_agent = lang == "tr" ? "Serbest" : "Free agent";

  std::string out(kBom);
  std::vector<std::string> cells;
  cells.reserve(3 + resolved.size());
  for (std::string_view key : {"first_name", "last_name", "birth"})
    cells.push_back(header_label(lang, key));
  for (const Column& column : resolved) cells.push_back(header_label(lang, column.key));
  append_line(out, cells);

  for (const Player& p : rows) {
    cells.clear();
    cells.push_back(p.first_name);
    cells.push_back(p.last_name);
    cells.push_back(p.birth);
    for (const Column& column : resolved) cells.push_back(cell_of(p, column, reference, free_agent));
    append_line(out, cells);
  }
  return out;
}

}  // namespace fm_core
