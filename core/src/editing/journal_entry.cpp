// journal_entry.cpp — reading journal rows back and their derived values.
#include "fm_core/editing/journal_entry.hpp"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "fm_core/common/json_write.hpp"
#include "fm_core/editing/journal_write.hpp"

namespace fm_core {
namespace {

// Reads journal rows from SQLite into JournalEntry records, adds values worked out from the raw
// ones, and writes lists of entries as JSON. fill_journal_row does the central step for single
// entries and listings alike; it takes columns by position, so its numbers must agree with the
// order in JOURNAL_COLUMNS. Only journal_rows also selects whether a row is pending, so entries
// from the other readers keep the default. The first column or row that cannot be read ends the
// reading with its error.
Error column_out_of_range(sqlite3_stmt* stmt, int col) {
  return make_error(std::string("column ") + sqlite3_column_name(stmt, col) +
                    ": integer out of range");
}

// SQLite integers are signed 64-bit, so the range is checked before narrowing. For an 8-bit
// target, 300 is an error instead of turning into 44, and negative values are refused before the
// unsigned comparison.
template <class T>
Result<T> column_unsigned(sqlite3_stmt* stmt, int col) {
  auto v = column_int64(stmt, col);
  if (!v) return fail(std::move(v).error());
  if (*v < 0 || static_cast<std::uint64_t>(*v) > std::numeric_limits<T>::max())
    return fail(column_out_of_range(stmt, col));
  return static_cast<T>(*v);
}

// SQL NULL is a successful, empty result; only a value that cannot be read or does not fit is an
// error.
template <class T>
Result<std::optional<T>> column_opt_unsigned(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::optional<T>{};
  auto v = column_unsigned<T>(stmt, col);
  if (!v) return fail(std::move(v).error());
  return std::optional<T>{*v};
}

// Reads column `col` into `out`, or returns its error from the enclosing function.
#define READ_COLUMN(out, expr)              \
  do {                                      \
    auto v_ = (expr);                       \
    if (!v_) return fail(std::move(v_).error()); \
    out = std::move(*v_);                   \
  } while (0)

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// One byte from a pair of characters: two hex digits, or '+' and one digit.
std::optional<std::uint8_t> hex_pair(char a, char b) {
  // The second character has to be a digit in both forms: "a3" gives 163 and "+7" gives 7, while
  // "7+" fails.
  auto low = hex_digit(b);
  if (!low) return std::nullopt;
  if (a == '+') return static_cast<std::uint8_t>(*low);
  auto high = hex_digit(a);
  if (!high) return std::nullopt;
  return static_cast<std::uint8_t>(*high * 16 + *low);
}

// Sixteen characters are eight bytes, that is, two 32-bit words. Any other length or an unreadable
// digit leaves the entry without a clause and does not fail the row.
std::optional<Clause> item_clause_of(const std::optional<std::string>& item) {
  if (!item || item->size() != 16) return std::nullopt;
  for (char c : *item)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  auto amount = hex_u32_at(*item, 0);
  auto word = hex_u32_at(*item, 4);
  if (!amount || !word) return std::nullopt;
  return describe_clause(*amount, *word);
}

}  // namespace

// `index` counts bytes, not characters, and the lowest byte comes first: "10270000" at index 0
// gives 0x2710, which is 10000.
std::optional<std::uint32_t> hex_u32_at(std::string_view text, std::size_t index) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t at = 2 * (index + k);
    // Both characters of the pair must lie inside the text, so a short or odd-length text gives no
    // value instead of a partial one.
    if (at + 1 >= text.size()) return std::nullopt;
    auto byte = hex_pair(text[at], text[at + 1]);
    if (!byte) return std::nullopt;
    value |= static_cast<std::uint32_t>(*byte) << (8 * k);
  }
  return value;
}

// Gives the unit of a field and the factor from its raw value to that unit, or nothing for a field
// without a known unit.
std::optional<std::pair<std::string, double>> journal_unit_factor(std::string_view attr) {
  if (attr == "wage") return std::pair<std::string, double>{"money", 60.46};
  constexpr std::string_view kPrefix = "clause:";
  if (attr.size() < kPrefix.size() || attr.substr(0, kPrefix.size()) != kPrefix)
    return std::nullopt;
  std::string_view kind = attr.substr(kPrefix.size());
  // Whatever follows '#' is dropped before matching, so "clause:award:x#2" is treated as "award:x"
  // and gets the money factor below.
  if (auto hash = kind.find('#'); hash != std::string_view::npos) kind = kind.substr(0, hash);
  if (kind == "min_release_fee_expiry") return std::pair<std::string, double>{"date", 1.0};
  // Searching backwards from position 0 tests only the start of the text, which makes this a
  // prefix test.
  if (kind.rfind("competition_win:", 0) == 0 || kind.rfind("award:", 0) == 0)
    return std::pair<std::string, double>{"money", 1.1628};
  if (auto f = clause_unit_factor(kind)) return std::pair<std::string, double>{std::string(f->unit), f->factor};
  return std::nullopt;
}

namespace {

// Reads the current row into `e` (a fresh entry), in place: a listing holds tens of thousands
// of these 800-byte records, and building each once where it stays saves two moves per row.
Status fill_journal_row(sqlite3_stmt* s, JournalEntry& e) {
  READ_COLUMN(e.id, column_int64(s, 0));
  READ_COLUMN(e.session_id, column_text(s, 1));
  READ_COLUMN(e.ts, column_int64(s, 2));
  READ_COLUMN(e.first_name, column_text(s, 3));
  READ_COLUMN(e.last_name, column_text(s, 4));
  READ_COLUMN(e.birth, column_text(s, 5));
  READ_COLUMN(e.attr, column_text(s, 6));
  // `field` starts as a copy of attr, and the listing writes both.
  e.field = e.attr;
  READ_COLUMN(e.old_raw, column_unsigned<std::uint32_t>(s, 7));
  READ_COLUMN(e.new_raw, column_unsigned<std::uint32_t>(s, 8));
  READ_COLUMN(e.status, column_text(s, 9));
  READ_COLUMN(e.field_kind, column_text(s, 10));
  // For attribute rows the width is fixed and column 11 is not read, so its content cannot make
  // such a row fail.
  if (e.field_kind == "attr")
    e.width = 1;
  else
    READ_COLUMN(e.width, column_unsigned<std::uint8_t>(s, 11));
  READ_COLUMN(e.group_id, column_opt_text(s, 12));
  READ_COLUMN(e.op, column_opt_text(s, 13));
  READ_COLUMN(e.list, column_opt_text(s, 14));
  READ_COLUMN(e.index, column_opt_unsigned<std::uint32_t>(s, 15));
  READ_COLUMN(e.item, column_opt_text(s, 16));
  READ_COLUMN(e.list_begin, column_opt_int64(s, 17));
  READ_COLUMN(e.post_sig, column_opt_text(s, 18));
  READ_COLUMN(e.proc_pid, column_opt_unsigned<std::uint32_t>(s, 19));
  READ_COLUMN(e.proc_started, column_opt_int64(s, 20));
  READ_COLUMN(e.apply_id, column_opt_text(s, 21));
  e.item_clause = item_clause_of(e.item);
  // Converted values are given only to contract fields without an op. A field with no known unit
  // keeps unit, old_value and new_value empty.
  if (e.field_kind == "contract_field" && !e.op) {
    if (auto unit = journal_unit_factor(e.attr)) {
      e.unit = unit->first;
      if (unit->first == "money") {
        // A wage with a raw value of 10 gives 604.6 and is rounded to 605. The product is computed
        // in double, so a large raw value does not overflow.
        e.old_value = round_half_away(e.old_raw * unit->second);
        e.new_value = round_half_away(e.new_raw * unit->second);
      } else {
        // For the other units the raw number is passed on unchanged and the factor is not used.
        e.old_value = e.old_raw;
        e.new_value = e.new_raw;
      }
    }
  }
  return ok();
}

}  // namespace

#undef READ_COLUMN

// The statement must already stand on a row; this function does not step it.
Result<JournalEntry> read_journal_row(sqlite3_stmt* s) {
  JournalEntry e;
  if (auto st = fill_journal_row(s, e); !st) return fail(std::move(st).error());
  return e;
}

namespace {

// Every row of `stmt` read by `fill` into a fresh entry; the first unreadable row fails.
template <class Fill>
Result<std::vector<JournalEntry>> collect_rows(sqlite3_stmt* stmt, std::size_t expected,
                                               Fill fill) {
  std::vector<JournalEntry> out;
  // `expected` only sizes the list in advance. Too low a number costs reallocations, not rows.
  out.reserve(expected);
  for (;;) {
    auto row = step_row(stmt);
    if (!row) return fail(std::move(row).error());
    if (!*row) return out;
    // The entry is created inside the list and filled there. If filling fails, the whole list is
    // dropped along with the half-filled entry.
    if (auto st = fill(stmt, out.emplace_back()); !st) return fail(std::move(st).error());
  }
}

}  // namespace

// Expects a statement whose columns start with JOURNAL_COLUMNS and whose parameters are already
// bound; it steps through to the last row.
Result<std::vector<JournalEntry>> collect_journal_rows(sqlite3_stmt* stmt,
                                                       std::size_t expected) {
  return collect_rows(stmt, expected, fill_journal_row);
}

// There are three outcomes: an error, an empty optional when no row has this id, or the entry.
Result<std::optional<JournalEntry>> journal_get_entry(Journal& journal, std::int64_t id) {
  static const std::string kSql =
      std::string("SELECT ") + JOURNAL_COLUMNS + " FROM journal WHERE id = ?1";
  auto stmt = journal.statement(kSql);
  if (!stmt) return fail(std::move(stmt).error());
  // Declared ahead of the bind so that it is in force on every later return, including the error
  // paths.
  StmtReset reset(*stmt);
  if (auto s = bind_int64(*stmt, 1, id); !s) return fail(std::move(s).error());
  auto row = step_row(*stmt);
  if (!row) return fail(std::move(row).error());
  if (!*row) return std::optional<JournalEntry>{};
  auto entry = read_journal_row(*stmt);
  if (!entry) return fail(std::move(entry).error());
  return std::optional<JournalEntry>{std::move(*entry)};
}

namespace {

// How many rows the listing will hold, only to size its list once (growing a list of 800-byte
// records costs a listing of a long journal a third of its time); 0 when the count fails.
std::size_t journal_row_count_hint(Journal& journal, const std::optional<std::string>& session_id) {
  // Uses the same filter as the listing in journal_rows; the two conditions have to stay alike for
  // the count to fit.
  auto stmt =
      journal.statement("SELECT count(*) FROM journal WHERE ?1 IS NULL OR session_id = ?1");
  // Failures here are swallowed on purpose: the listing works without the hint and reports its own
  // errors.
  if (!stmt) return 0;
  StmtReset reset(*stmt);
  if (!bind_opt_text(*stmt, 1, session_id)) return 0;
  auto row = step_row(*stmt);
  if (!row || !*row) return 0;
  const auto n = column_int64(*stmt, 0);
  return n && *n > 0 ? static_cast<std::size_t>(*n) : 0;
}

}  // namespace

// Without a session id the whole journal is listed, otherwise only that session, in both cases by
// ascending id.
Result<std::vector<JournalEntry>> journal_rows(Journal& journal,
                                               const std::optional<std::string>& session_id) {
  // Column 22, after JOURNAL_COLUMNS: whether the row waits (0 or 1).
  static const std::string kSql = std::string("SELECT ") + JOURNAL_COLUMNS +
                                  ", pending IS NOT NULL FROM journal "
                                  "WHERE ?1 IS NULL OR session_id = ?1 ORDER BY id";
  auto stmt = journal.statement(kSql);
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  if (auto s = bind_opt_text(*stmt, 1, session_id); !s) return fail(std::move(s).error());
  // The count is an argument, so it has finished before the listing statement takes its first
  // step.
  return collect_rows(*stmt, journal_row_count_hint(journal, session_id),
                      [](sqlite3_stmt* s, JournalEntry& e) -> Status {
                        if (auto st = fill_journal_row(s, e); !st) return st;
                        // Column 22 exists only in this SELECT, which is why it is read here and
                        // not in fill_journal_row, whose last column is 21.
                        e.pending = sqlite3_column_int(s, 22) != 0;
                        return ok();
                      });
}

namespace {

void put_opt_text(std::string& out, const std::optional<std::string>& v) {
  if (v)
    append_json_string(out, *v);
  else
    out += "null";
}

template <class T>
void put_opt_int(std::string& out, const std::optional<T>& v) {
  out += v ? std::to_string(*v) : std::string("null");
}

// About what one attribute row takes in the listing; the answer is sized by it up front.
constexpr std::size_t kListedRowBytes = 320;

// The JSON library keeps a whole number recognisable as floating point, so 605 is written as
// 605.0, and it writes a non-finite value as null.
void put_double(std::string& out, double v) { out += nlohmann::json(v).dump(); }

// key() returns the output text itself, so each value has to be appended before the next key is
// asked for.
void write_clause(std::string& out, const Clause& c) {
  JsonObjectWriter w(out);
  append_json_string(w.key("kind"), c.kind);
  append_json_string(w.key("name"), c.name);
  put_double(w.key("value"), c.value);
  append_json_string(w.key("unit"), c.unit);
  put_opt_int(w.key("param"), c.param);
  w.key("editable") += c.editable ? "true" : "false";
  w.key("removable") += c.removable ? "true" : "false";
  put_opt_text(w.key("raw"), c.raw);
  w.close();
}

}  // namespace

namespace {

// The listing's keys are plain ASCII and written as they stand ("," and the quoted key and ":"),
// sparing tens of thousands of rows the escaping pass of JsonObjectWriter; same text.
std::string& listed_key(std::string& out, std::string_view separator_and_key) {
  out += separator_and_key;
  return out;
}

template <class T>
void put_int(std::string& out, T v) {
  // The longest 64-bit integer takes 20 characters with its sign, so 24 are enough and the error
  // code of to_chars is not examined.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

// Absent values are shown in two ways: group_id, proc_pid, proc_started and apply_id are written
// as null, while op, list, index, item, item_clause, unit and the converted values are left out.
// An empty span gives "[]".
std::string journal_list_json(std::span<const JournalEntry> entries) {
  std::string out;
  out.reserve(2 + entries.size() * kListedRowBytes);
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const JournalEntry& e = entries[i];
    if (i) out += ',';
    // This key also opens the object, so it has to stay first and unconditional; all later keys
    // bring their own leading comma.
    put_int(listed_key(out, "{\"id\":"), e.id);
    append_json_string(listed_key(out, ",\"session_id\":"), e.session_id);
    put_int(listed_key(out, ",\"ts\":"), e.ts);
    append_json_string(listed_key(out, ",\"first_name\":"), e.first_name);
    append_json_string(listed_key(out, ",\"last_name\":"), e.last_name);
    append_json_string(listed_key(out, ",\"birth\":"), e.birth);
    append_json_string(listed_key(out, ",\"attr\":"), e.attr);
    append_json_string(listed_key(out, ",\"field_kind\":"), e.field_kind);
    append_json_string(listed_key(out, ",\"field\":"), e.field);
    put_int(listed_key(out, ",\"old_raw\":"), e.old_raw);
    put_int(listed_key(out, ",\"new_raw\":"), e.new_raw);
    put_int(listed_key(out, ",\"width\":"), static_cast<unsigned>(e.width));
    append_json_string(listed_key(out, ",\"status\":"), e.status);
    put_opt_text(listed_key(out, ",\"group_id\":"), e.group_id);
    if (e.op) append_json_string(listed_key(out, ",\"op\":"), *e.op);
    if (e.list) append_json_string(listed_key(out, ",\"list\":"), *e.list);
    if (e.index) put_int(listed_key(out, ",\"index\":"), *e.index);
    if (e.item) append_json_string(listed_key(out, ",\"item\":"), *e.item);
    if (e.item_clause) write_clause(listed_key(out, ",\"item_clause\":"), *e.item_clause);
    put_opt_int(listed_key(out, ",\"proc_pid\":"), e.proc_pid);
    put_opt_int(listed_key(out, ",\"proc_started\":"), e.proc_started);
    if (e.unit) append_json_string(listed_key(out, ",\"unit\":"), *e.unit);
    if (e.old_value) put_double(listed_key(out, ",\"old_value\":"), *e.old_value);
    if (e.new_value) put_double(listed_key(out, ",\"new_value\":"), *e.new_value);
    put_opt_text(listed_key(out, ",\"apply_id\":"), e.apply_id);
    // The key is written only when true, so a reader has to take its absence as false.
    if (e.pending) out += ",\"pending\":true";
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace fm_core
