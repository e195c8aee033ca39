// contract.cpp — the contract reader. Usual case for one contract: one 76-byte read, three
// pointer pairs and three list reads of at most 1,055 bytes. Worst case (a hostile object): every
// read fails or is implausible and the answer is "not linked" or a contract without items.
// Called by contract_get's job and by the preview, apply and undo engines on a blocking worker.
#include "fm_core/contracts/contract.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fm_core/game_link/player_decode.hpp"

namespace fm_core {

namespace off = contract_offsets;

CodedError player_not_found() { return make_error("not_found", "no player matches identity"); }
CodedError player_ambiguous(std::size_t matches) {
  return make_error("ambiguous_identity",
                    std::to_string(matches) + " players match identity (ambiguous)");
}
CodedError item_list_unreadable() { return make_error("stale_or_mismatch", "item list unreadable"); }
CodedError not_linked(std::string message) { return make_error("not_linked", std::move(message)); }

// Gives exactly `length` bytes or nothing. A range that would run past the top of the address
// space is refused before the read, and a length of 0 gives an empty vector without a read, so an
// empty list counts as read.
std::optional<std::vector<std::byte>> read_exact_bytes(const MemoryReader& mem, std::uint64_t addr,
                                                       std::size_t length) {
  if (!checked_add<std::uint64_t>(addr, length)) return std::nullopt;
  std::vector<std::byte> out(length);
  if (length != 0 && !mem.read(addr, out)) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> read_word(const MemoryReader& mem, std::uint64_t addr) {
  if (!checked_add<std::uint64_t>(addr, 8)) return std::nullopt;
  auto value = mem.read_u64(addr);
  if (!value) return std::nullopt;
  return *value;
}

std::uint16_t u16_at(std::span<const std::byte> block, std::size_t offset) {
  return read_or<std::uint16_t>(block, offset);
}
std::uint32_t u32_at(std::span<const std::byte> block, std::size_t offset) {
  return read_or<std::uint32_t>(block, offset);
}

// Decodes every candidate without stopping at a second match, because the ambiguous answer states
// how many there are. A candidate that cannot be decoded is passed over, and all three identity
// fields must be equal.
Result<std::uint64_t> CandidateLookup::find(const Identity& identity) const {
  std::optional<std::uint64_t> found;
  std::size_t matches = 0;
  for (const std::uint64_t addr : candidates_) {
    const auto player = read_player_at(mem_, addr);
    if (!player || player->first_name != identity.first_name ||
        player->last_name != identity.last_name || player->birth != identity.birth)
      continue;
    if (++matches == 1) found = addr;
  }
  if (matches == 0) return fail(player_not_found());
  if (matches > 1) return fail(player_ambiguous(matches));
  return *found;
}

namespace {

// The span of a list [begin, end) when it is plausible: begin not 0, end >= begin, the span a
// multiple of `item` and at most `max_span`. A span of 0 gives 0 (no items).
std::optional<std::uint64_t> list_span(std::uint64_t begin, std::uint64_t end, std::uint64_t item,
                                       std::uint64_t max_span) {
  // The order is tested before the unsigned subtraction, which would otherwise wrap to a huge
  // span. With item 8 and begin 0x1000, end 0x1018 gives 24, three items, if max_span allows it,
  // while end 0x1014 gives 20 and is refused.
  if (begin == 0 || end < begin) return std::nullopt;
  const std::uint64_t span = end - begin;
  if (span > max_span || span % item != 0) return std::nullopt;
  return span;
}

// The bytes of a list whose begin and end words sit at `begin_at` and `end_at`.
std::optional<std::vector<std::byte>> read_list(const MemoryReader& mem, std::uint64_t begin_at,
                                                std::uint64_t end_at, std::uint64_t item,
                                                std::uint64_t max_span) {
  const auto begin = read_word(mem, begin_at);
  const auto end = read_word(mem, end_at);
  if (!begin || !end) return std::nullopt;
  const auto span = list_span(*begin, *end, item, max_span);
  if (!span) return std::nullopt;
  // The span is already at most max_span here, so a garbage pointer pair cannot ask for a huge
  // buffer.
  return read_exact_bytes(mem, *begin, *span);
}

// `width` is the least number of digits, filled with zeros: 500 gives 1f4 at width 1 and 000001f4
// at width 8.
std::string hex_text(std::uint64_t value, int width) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llx", width, static_cast<unsigned long long>(value));
  return buf;
}

}  // namespace

// The three lists are read independently: one that is unreadable or implausible adds nothing and
// does not stop the others, so a short result is no proof that the contract has no more items.
std::vector<Clause> read_contract_items(const MemoryReader& mem, std::uint64_t contract) {
  std::vector<Clause> out;
  if (auto items = read_list(mem, contract + off::kItemsBegin, contract + off::kItemsEnd,
                             off::kItemSize, off::kMaxItemSpan)) {
    for (std::size_t at = 0; at < items->size(); at += off::kItemSize)
      out.push_back(describe_clause(u32_at(*items, at), u32_at(*items, at + 4)));
  }
  if (auto wins = read_list(mem, contract + off::kWinsBegin, contract + off::kWinsEnd,
                            off::kWinSize, off::kMaxWinSpan)) {
    for (std::size_t at = 0; at < wins->size(); at += off::kWinSize)
      out.push_back(make_clause("competition_win:" + std::to_string(u32_at(*wins, at + 20)),
                                "Competition win bonus",
                                convert_money(u32_at(*wins, at + 24), CLAUSE_MONEY_FACTOR),
                                "money", std::nullopt));
  }
  // The awards sit one step further away: the contract points to a holder whose first two words
  // are the begin and end of the list.
  const auto holder = read_word(mem, contract + off::kAwardHolder);
  if (holder && *holder != 0) {
    if (auto awards = read_list(mem, *holder, *holder + 8, off::kAwardSize, off::kMaxAwardSpan)) {
      for (std::size_t at = 0; at < awards->size(); at += off::kAwardSize) {
        const std::uint64_t award = read_or<std::uint64_t>(*awards, at);
        const std::uint32_t amount = u32_at(*awards, at + 8);
        // The word read here is thrown away; the read only tests that the pointer leads to
        // readable memory. A null or dead pointer is still listed, as an unknown clause.
        if (award != 0 && read_word(mem, award)) {
          out.push_back(make_clause("award:" + hex_text(award, 1), "Award bonus",
                                    convert_money(amount, CLAUSE_MONEY_FACTOR), "money",
                                    std::nullopt));
        } else {
          Clause unknown = describe_clause(0, 0xFFFF'FFFF);  // the unknown item's fixed fields
          unknown.raw = hex_text(award, 16) + ":" + hex_text(amount, 8);
          out.push_back(std::move(unknown));
        }
      }
    }
  }
  return out;
}

// The strict counterpart of read_contract_items for the item list alone: it answers with the
// reason for a refusal instead of an empty list, and returns the list's begin and end along with
// the bytes.
Result<ItemList> read_clause_list(const MemoryReader& mem, std::uint64_t contract) {
  auto mismatch = [](const char* message) { return fail("stale_or_mismatch", message); };
  const auto begin = read_word(mem, contract + off::kItemsBegin);
  if (!begin || *begin == 0) return mismatch("no item list");
  const auto end = read_word(mem, contract + off::kItemsEnd);
  if (!end) return fail(item_list_unreadable());
  const auto capacity = read_word(mem, contract + off::kItemsCapacity);
  if (!capacity) return fail(item_list_unreadable());
  if (*end < *begin) return mismatch("item list inverted");
  const std::uint64_t span = *end - *begin;
  if (span % off::kItemSize != 0 || span > off::kMaxItemSpan) return mismatch("item list implausible");
  // Only a list without spare room is accepted: begin 0x2000, end 0x2010 and capacity 0x2020 is
  // refused even if its items could be read.
  if (*capacity != *end) return mismatch("capacity pointer differs from end");
  auto bytes = read_exact_bytes(mem, *begin, span);
  if (!bytes) return fail(item_list_unreadable());
  return ItemList{std::move(*bytes), *begin, *end};
}

// Three outcomes: an error when the lookup finds no single player, an empty optional when nothing
// that looks like a contract hangs on the player, and otherwise the contract.
Result<std::optional<Contract>> read_contract(const MemoryReader& mem, const PlayerLookup& lookup,
                                              std::uint64_t contract_vtable,
                                              const Identity& identity) {
  auto player = lookup.find(identity);
  if (!player) return fail(std::move(player).error());
  const std::optional<Contract> none;
  const auto contract = read_word(mem, *player + off::kPlayerContract);
  if (!contract || *contract == 0) return none;
  // The first word must be the expected vtable before any other offset is used; a pointer to
  // another kind of object could otherwise be decoded into a plausible but false contract.
  const auto vtable = read_word(mem, *contract);
  if (!vtable || *vtable != contract_vtable) return none;
  const auto block = read_exact_bytes(mem, *contract, off::kBlock);
  if (!block) return none;
  auto end = format_game_date(u16_at(*block, off::kEnd), u16_at(*block, off::kEnd + 2));
  // The start's day word holds further bits beside the day, which the mask removes; the end's is
  // taken whole.
  auto start = format_game_date(u16_at(*block, off::kStart) & off::kStartDayMask,
                                u16_at(*block, off::kStart + 2));
  if (!end || !start) return none;
  Contract out;
  out.start = std::move(*start);
  out.end = std::move(*end);
  out.wage_raw = u32_at(*block, off::kWage);
  out.wage = saturating_u64(convert_money(out.wage_raw, MONEY_FACTOR));
  // Comes last and cannot fail: a contract with good dates is returned even when its clauses could
  // not be read.
  out.clauses = read_contract_items(mem, *contract);
  return std::optional<Contract>(std::move(out));
}

// Without a precision, to_chars gives the fewest digits that read back as the same double, and
// fixed notation rules out an exponent: 0.1 stays 0.1 and 1e21 becomes a 1 with 21 zeros.
std::string shortest_decimal(double value) {
  std::array<char, 400> buf;  // fixed notation of the largest double fits
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                       std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  std::string text(buf.data(), end);
  if (text == "-0") return "0";
  return text;
}

void write_clause_json(std::string& out, const Clause& clause) {
  JsonObjectWriter w(out);
  append_json_string(w.key("kind"), clause.kind);
  append_json_string(w.key("name"), clause.name);
  // JSON has no infinity or NaN, so such a value becomes null.
  w.key("value") += std::isfinite(clause.value) ? shortest_decimal(clause.value) : "null";
  append_json_string(w.key("unit"), clause.unit);
  if (clause.param) w.key("param") += std::to_string(*clause.param);
  w.key("editable") += clause.editable ? "true" : "false";
  w.key("removable") += clause.removable ? "true" : "false";
  if (clause.raw) append_json_string(w.key("raw"), *clause.raw);
  w.close();
}

void write_clause_list_json(std::string& out, std::span<const Clause> clauses) {
  out += '[';
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i != 0) out += ',';
    write_clause_json(out, clauses[i]);
  }
  out += ']';
}

// Without a contract the answer is just linked false, with no contract key.
std::string contract_answer_json(const std::optional<Contract>& contract) {
  std::string out;
  JsonObjectWriter w(out);
  w.key("linked") += contract ? "true" : "false";
  if (contract) {
    JsonObjectWriter c(w.key("contract"));
    append_json_string(c.key("start"), contract->start);
    append_json_string(c.key("end"), contract->end);
    c.key("wage_raw") += std::to_string(contract->wage_raw);
    c.key("wage") += std::to_string(contract->wage);
    write_clause_list_json(c.key("clauses"), contract->clauses);
    c.close();
  }
  w.close();
  return out;
}

}  // namespace fm_core
