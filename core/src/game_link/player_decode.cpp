// player_decode.cpp — the decoder of player objects. Usual case: one 968-byte read per object,
// two name reads (often answered by the pass's name cache), one contract read and one clause-list
// read; team, club and nation objects are read once per pass. Worst case (every cache misses):
// about a dozen small reads. Runs on a blocking-pool thread and holds no lock.
#include "fm_core/game_link/player_decode.hpp"

#include <array>
#include <cstring>

#include "fm_core/game_link/clauses.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/player_identity.hpp"
#include "fm_core/common/huge_pages.hpp"
#include "fm_core/common/utf8.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core {
namespace {

using Block = std::span<const std::byte>;

// base + offset, or nullopt when it wraps: a hostile pointer near the top of the address space
// must not wrap around to a readable low address.
std::optional<std::uint64_t> at(std::uint64_t base, std::uint64_t offset) {
  return checked_add(base, offset);
}

std::optional<std::uint64_t> read_pointer(const MemoryReader& mem, std::uint64_t base,
                                          std::uint64_t offset) {
  const auto addr = at(base, offset);
  if (!addr) return std::nullopt;
  auto value = mem.read_u64(*addr);
  if (!value || *value == 0) return std::nullopt;
  return *value;
}

template <class T>
T field(Block block, std::size_t off) {
  return read_or<T>(block, off);
}

bool read_exact(const MemoryReader& mem, std::uint64_t addr, std::span<std::byte> out) {
  if (!at(addr, out.size())) return false;
  return static_cast<bool>(mem.read(addr, out));
}

bool is_ascii_letters(std::string_view text) {
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

const ClubInfo& cached_club(const MemoryReader& mem, std::uint64_t team, DecodeCaches& caches) {
  auto it = caches.clubs.find(team);
  if (it == caches.clubs.end()) it = caches.clubs.emplace(team, read_club(mem, team)).first;
  return it->second;
}

const NationInfo& cached_nation(const MemoryReader& mem, std::uint64_t nation,
                                DecodeCaches& caches) {
  auto it = caches.nations.find(nation);
  if (it == caches.nations.end())
    it = caches.nations.emplace(nation, read_nation(mem, nation)).first;
  return it->second;
}

// The name behind a name cell (second hop), through the pass's name cache. The game keeps one
// cell per distinct name and shares it between players, so a cached cell costs no read at all.
// The answer points into the cache and stays valid for the pass.
const std::optional<std::string>& cached_name(const MemoryReader& mem, std::uint64_t cell,
                                              NameCells& names) {
  static const std::optional<std::string> kNoName;
  if (cell == 0) return kNoName;
  auto it = names.find(cell);
  if (it == names.end()) {
    std::optional<std::string> text;
    if (const auto string_addr = mem.read_u64(cell); string_addr && *string_addr != 0)
      text = read_game_string(mem, *string_addr, player_layout::kMaxNameString);
    it = names.emplace(cell, std::move(text)).first;
  }
  return it->second;
}

std::optional<std::uint32_t> valid_id(std::uint32_t id) {
  if (id == 0 || id == 0xFFFFFFFF) return std::nullopt;
  return id;
}

std::optional<std::string> contract_date(std::optional<std::string> text, std::uint16_t year) {
  if (!text || year < contract_layout::kMinContractYear) return std::nullopt;
  return text;
}

void two_digits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::optional<std::string> format_game_date(std::uint16_t day_of_year, std::uint16_t year) {
  if (day_of_year < 1 || day_of_year > 366 || year < 1900 || year > 2100) return std::nullopt;
  unsigned remaining = day_of_year;
  unsigned month = 1;
  while (month <= 12) {
    const unsigned length = days_in_month(year, month);
    if (remaining <= length) break;
    remaining -= length;
    ++month;
  }
  if (month > 12) return std::nullopt;  // day 366 of a common year
  std::string out(10, '-');
  two_digits(out.data(), year / 100);
  two_digits(out.data() + 2, year % 100);
  two_digits(out.data() + 5, month);
  two_digits(out.data() + 8, remaining);
  return out;
}

std::optional<std::string> read_game_string(const MemoryReader& mem, std::uint64_t addr,
                                            std::uint32_t max_length) {
  if (addr == 0 || max_length == 0 || max_length > player_layout::kMaxGameString)
    return std::nullopt;
  const auto text_addr = at(addr, 4);
  if (!text_addr) return std::nullopt;
  // Usual case: length and text in one read. Near the end of a readable region that read may
  // fail although the string itself is readable, so fall back to two exact reads.
  std::array<std::byte, 4 + player_layout::kMaxGameString> buf;  // only bytes a successful read filled are used
  const std::span<std::byte> whole(buf.data(), 4 + max_length);
  const bool one_read = read_exact(mem, addr, whole);
  if (!one_read && !read_exact(mem, addr, std::span(buf.data(), 4))) return std::nullopt;
  const std::uint32_t length = field<std::uint32_t>(Block(buf), 0);
  if (length < 1 || length > max_length) return std::nullopt;
  if (!one_read && !read_exact(mem, *text_addr, std::span(buf.data() + 4, length)))
    return std::nullopt;
  std::string text(reinterpret_cast<const char*>(buf.data() + 4), length);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> read_name_string(const MemoryReader& mem, std::uint64_t obj,
                                            std::uint64_t cell_offset) {
  const auto cell = read_pointer(mem, obj, cell_offset);
  if (!cell) return std::nullopt;
  NameCells scratch;
  return cached_name(mem, *cell, scratch);
}

ClubInfo read_club(const MemoryReader& mem, std::uint64_t team) {
  ClubInfo info;
  if (team == 0) return info;
  const auto club = read_pointer(mem, team, player_layout::kTeamClub);
  if (!club) return info;
  if (const auto name_addr = read_pointer(mem, *club, player_layout::kClubName))
    info.name = read_game_string(mem, *name_addr);
  std::uint32_t id = 0;
  if (const auto id_addr = at(*club, player_layout::kClubId);
      id_addr && read_exact(mem, *id_addr, std::as_writable_bytes(std::span(&id, 1))))
    info.id = valid_id(id);
  return info;
}

NationInfo read_nation(const MemoryReader& mem, std::uint64_t nation) {
  NationInfo info;
  if (nation == 0) return info;
  if (const auto name_addr = read_pointer(mem, nation, player_layout::kNationName))
    info.name = read_game_string(mem, *name_addr);
  if (const auto code_addr = read_pointer(mem, nation, player_layout::kNationCode)) {
    auto code = read_game_string(mem, *code_addr);
    if (code && code->size() >= 2 && code->size() <= 4 && is_ascii_letters(*code))
      info.code = std::move(code);
  }
  return info;
}

std::optional<std::uint64_t> min_release_fee(std::span<const std::byte> items) {
  // Equivalent to describing each item and taking the first whose key is "min_release_fee" and
  // whose unit is "money" (type 0 with an amount), without building a Clause per item.
  for (std::size_t off = 0; off + contract_layout::kClauseItemSize <= items.size();
       off += contract_layout::kClauseItemSize) {
    const auto amount = field<std::uint32_t>(items, off);
    const auto word = field<std::uint32_t>(items, off + 4);
    if ((word >> 16) != 0 || amount == kClauseNoAmount) continue;
    return saturating_u64(convert_money(amount, CLAUSE_MONEY_FACTOR));
  }
  return std::nullopt;
}

ContractFields read_contract_fields(const MemoryReader& mem, std::uint64_t contract,
                                    std::uint64_t contract_vtable) {
  using namespace contract_layout;
  ContractFields out;
  if (contract == 0) return out;
  // One read usually covers the block and both list pointers; when the tail is unreadable the
  // block alone still gives the dates and the wage.
  std::array<std::byte, kClausesEnd + 8> buf;  // only bytes a successful read filled are used
  const bool with_lists = read_exact(mem, contract, buf);
  if (!with_lists && !read_exact(mem, contract, std::span(buf.data(), kBlockSize))) return out;
  const Block block(buf);
  if (field<std::uint64_t>(block, 0) != contract_vtable) return out;

  const auto end_year = field<std::uint16_t>(block, kEndYear);
  const auto start_year = field<std::uint16_t>(block, kStartYear);
  auto end = format_game_date(field<std::uint16_t>(block, kEndDay), end_year);
  const auto start_day = static_cast<std::uint16_t>(field<std::uint16_t>(block, kStartDay) & 0x1FF);
  auto start = format_game_date(start_day, start_year);
  if (!end || !start) return out;

  // Release fee: the clause list, 1..64 whole items.
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (with_lists) {
    first = field<std::uint64_t>(block, kClausesBegin);
    last = field<std::uint64_t>(block, kClausesEnd);
  } else {
    first = read_pointer(mem, contract, kClausesBegin).value_or(0);
    last = first != 0 ? read_pointer(mem, contract, kClausesEnd).value_or(0) : 0;
  }
  if (first != 0 && last >= first) {
    const std::uint64_t span = last - first;
    if (span >= 1 && span <= kMaxClauseSpan && span % kClauseItemSize == 0) {
      std::array<std::byte, kMaxClauseSpan + 1> items;
      const std::span<std::byte> list(items.data(), span);
      if (read_exact(mem, first, list)) out.release_fee = min_release_fee(list);
    }
  }

  const auto wage = saturating_u64(convert_money(field<std::uint32_t>(block, kWage), MONEY_FACTOR));
  if (wage != 0) out.wage = wage;
  out.contract_end = contract_date(std::move(end), end_year);
  out.contract_start = contract_date(std::move(start), start_year);
  return out;
}

std::optional<Player> decode_player(const MemoryReader& mem, std::uint64_t addr,
                                    DecodeCaches& caches) {
  std::array<std::byte, player_layout::kBlockSize> buf;
  if (!read_exact(mem, addr, buf)) return std::nullopt;
  return decode_player_block(mem, addr, buf, caches);
}

namespace {

// Fills the empty row `p` from the object at `addr` whose block has been read; false (and `p`
// partly filled) when the object gives no row. Writing into the row in place spares the move of
// a whole Player per object.
bool fill_player(Player& p, const MemoryReader& mem, std::uint64_t addr,
                 std::span<const std::byte> block, DecodeCaches& caches) {
  using namespace player_layout;
  if (block.size() < kBlockSize || !at(addr, kBlockSize)) return false;

  p.addr = addr;

  if (const auto team = field<std::uint64_t>(block, kTeam); team != 0) {
    const ClubInfo& club = cached_club(mem, team, caches);
    p.club = club.name;
    p.club_uid = club.id;
  }
  if (const auto nation = field<std::uint64_t>(block, kNation); nation != 0) {
    const NationInfo& info = cached_nation(mem, nation, caches);
    p.nation = info.name;
    p.nation_code = info.code;
  }

  p.positions.reserve(kPositionCount);
  for (std::size_t i = 0; i < kPositionCount; ++i) {
    const auto rating = field<std::uint8_t>(block, kPositionBase + i);
    if (rating > 20) {
      p.positions.clear();
      break;
    }
    p.positions.push_back(rating);
  }

  const auto& first_name =
      cached_name(mem, field<std::uint64_t>(block, kFirstNameCell), caches.names);
  if (!first_name) return false;
  p.first_name = *first_name;
  if (const auto& last_name =
          cached_name(mem, field<std::uint64_t>(block, kLastNameCell), caches.names))
    p.last_name = *last_name;

  p.birth_year = field<std::uint16_t>(block, kBirthYear);
  auto birth = format_game_date(field<std::uint16_t>(block, kBirthDay), p.birth_year);
  if (!birth) return false;
  p.birth = std::move(*birth);

  // The contract comes after the checks that can drop the row, so a dropped object costs no
  // contract reads.
  if (caches.contract_vtable) {
    ContractFields contract =
        read_contract_fields(mem, field<std::uint64_t>(block, kContract), *caches.contract_vtable);
    p.contract_end = std::move(contract.contract_end);
    p.contract_start = std::move(contract.contract_start);
    p.wage = contract.wage;
    p.release_fee = contract.release_fee;
  }

  p.attrs.resize(kAttributeCount);
  for (std::size_t i = 0; i < kAttributeCount; ++i)
    p.attrs[i] = display_from_game_byte(
        field<std::uint8_t>(block, kAttributeBase + ATTRIBUTE_TABLE[i].index));
  std::array<std::uint8_t, kHiddenCount> hidden{};
  for (std::size_t i = 0; i < kHiddenCount; ++i)
    hidden[i] = display_from_game_byte(
        field<std::uint8_t>(block, kAttributeBase + HIDDEN_ATTRIBUTES[i].index));
  p.hidden = {hidden[0], hidden[1], hidden[2], hidden[3], hidden[4], hidden[5], hidden[6]};
  static_assert(sizeof(PersonalityValues) == kPersonalityCount);
  std::memcpy(&p.personality, block.data() + kPersonalityBase, kPersonalityCount);

  if (const auto ca = field<std::uint8_t>(block, kCa); ca <= 200) p.ca = ca;
  if (const auto pa = field<std::uint8_t>(block, kPa); pa <= 200) p.pa = pa;
  if (const auto rep = field<std::uint16_t>(block, kReputation); rep <= 10000) p.reputation = rep;
  p.uid = valid_id(field<std::uint32_t>(block, kUid));

  p.origin = origin_for(p.uid, current_regen_threshold());
  p.est_value = estimated_value(p, std::nullopt);
  return true;
}

}  // namespace

std::optional<Player> decode_player_block(const MemoryReader& mem, std::uint64_t addr,
                                          std::span<const std::byte> block, DecodeCaches& caches) {
  Player p;
  if (!fill_player(p, mem, addr, block, caches)) return std::nullopt;
  return p;
}

bool decode_player_into(std::vector<Player>& rows, const MemoryReader& mem, std::uint64_t addr,
                        DecodeCaches& caches) {
  std::array<std::byte, player_layout::kBlockSize> block;
  if (!read_exact(mem, addr, block)) return false;
  Player& p = rows.emplace_back();
  if (fill_player(p, mem, addr, block, caches)) return true;
  rows.pop_back();
  return false;
}

void reserve_rows(std::vector<Player>& rows, std::size_t count) {
  rows.reserve(count);
  advise_huge_pages(rows.data() + rows.size(), (rows.capacity() - rows.size()) * sizeof(Player));
}

std::vector<Player> decode_players(const MemoryReader& mem,
                                   std::span<const std::uint64_t> candidates,
                                   DecodeCaches& caches) {
  std::vector<Player> rows;
  reserve_rows(rows, candidates.size());
  for (const std::uint64_t addr : candidates) decode_player_into(rows, mem, addr, caches);
  return rows;
}

bool identity_from_block(const MemoryReader& mem, std::uint64_t addr,
                         std::span<const std::byte> block, NameCells& names, Identity& out) {
  using namespace player_layout;
  // The checks of fill_player that can drop a row, in its order; nothing else it reads can.
  if (block.size() < kBlockSize || !at(addr, kBlockSize)) return false;
  const auto& first_name = cached_name(mem, field<std::uint64_t>(block, kFirstNameCell), names);
  if (!first_name) return false;
  const auto& last_name = cached_name(mem, field<std::uint64_t>(block, kLastNameCell), names);
  auto birth = format_game_date(field<std::uint16_t>(block, kBirthDay),
                                field<std::uint16_t>(block, kBirthYear));
  if (!birth) return false;
  out.first_name = *first_name;
  out.last_name = last_name ? *last_name : std::string();
  out.birth = std::move(*birth);
  return true;
}

std::optional<Identity> read_identity_at(const MemoryReader& mem, std::uint64_t addr) {
  std::array<std::byte, player_layout::kBlockSize> block;
  if (!read_exact(mem, addr, block)) return std::nullopt;
  NameCells names;
  Identity id;
  if (!identity_from_block(mem, addr, block, names, id)) return std::nullopt;
  return id;
}

bool holds_identity(const MemoryReader& mem, std::uint64_t addr, const Identity& id) {
  const auto found = read_identity_at(mem, addr);
  return found && *found == id;
}

std::optional<Player> read_player_at(const MemoryReader& mem, std::uint64_t addr) {
  DecodeCaches caches;
  return decode_player(mem, addr, caches);
}

}  // namespace fm_core
