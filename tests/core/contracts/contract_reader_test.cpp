// contract_reader_test.cpp — the contract reader over a fake game memory: what makes a contract
// "not linked", the start day's flag bits, the lenient item reader beside the strict clause-list
// reader, the two bonus lists, and the JSON form of clauses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/game_link/player_image.hpp"
#include "fm_core/contracts/contract.hpp"

namespace fm_core {
namespace {

using test_image::Builder;
using test_image::kContractVtable;

const Identity kAda{"Ada", "Lovelace", "1998-04-10"};

// A fake memory with one player and, at first, no contract. The members are initialised in the
// order declared, and `player` and `candidates` depend on the ones before them, so they must not
// be reordered.
struct Fixture {
  Builder b;
  std::uint64_t player = b.player();
  std::uint64_t contract = 0;
  std::vector<std::uint64_t> candidates{player};

  // The player object holds its contract's address at offset 816.
  void link(std::uint64_t c) {
    contract = c;
    b.mem.put<std::uint64_t>(player + 816, c);
  }
  // The lookup is built anew on each call, so a candidate added between two reads is seen by the
  // second.
  Result<std::optional<Contract>> read() {
    return read_contract(b.mem, CandidateLookup(b.mem, candidates), kContractVtable, kAda);
  }
};

// "Not linked" is a successful read with an empty optional, not an error. A null pointer, a wrong
// class and impossible dates all end there.
TEST(ContractReader, DatesWageAndWhatCountsAsNotLinked) {
  Fixture f;
  EXPECT_FALSE(f.read()->has_value());  // pointer 0
  f.link(f.b.contract(0x0110, 2025, 181, 2028, 1000, {}));
  // The start field was 0x0110 and becomes 0x0310. With the low 9 bits taken it is still day 272;
  // reading the full 16 bits would give 784, which is no day of a year.
  f.b.mem.put<std::uint8_t>(f.contract + 69, 0x03);  // byte 69 = 0x03: only bit 0 is the day's
  auto read = f.read();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->start, "2025-09-29");  // day 0x110 = 272
  EXPECT_EQ((*read)->end, "2028-06-29");
  EXPECT_EQ((*read)->wage_raw, 1000u);
  // One raw unit is 60.46, so 1000 raw gives 60460.
  EXPECT_EQ((*read)->wage, 60460u);
  EXPECT_TRUE((*read)->clauses.empty());

  struct Break {
    std::uint64_t offset;
    std::uint16_t value;
  };
  // Offsets 68 and 70 are the start day and year, 72 and 74 the end day and year. The values lie
  // just outside the accepted ranges, days 1 to 366 and years 1900 to 2100.
  for (const Break& br : {Break{72, 0}, Break{72, 367}, Break{74, 1899}, Break{74, 2101},
                          Break{70, 2101}, Break{68, 0}}) {
    // A fresh fixture per case, so that each broken field is the sole cause.
    Fixture g;
    g.link(g.b.contract(10, 2025, 181, 2028, 0, {}));
    g.b.mem.put<std::uint16_t>(g.contract + br.offset, br.value);
    auto r = g.read();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value()) << br.offset << "=" << br.value;
  }
  Fixture leap;  // day 366 of a year that has 365
  leap.link(leap.b.contract(10, 2025, 366, 2027, 0, {}));
  EXPECT_FALSE(leap.read()->has_value());
  Fixture other_class;
  other_class.link(other_class.b.contract(10, 2025, 181, 2028, 0, {}));
  other_class.b.mem.put<std::uint64_t>(other_class.contract, kContractVtable + 8);
  EXPECT_FALSE(other_class.read()->has_value());

  EXPECT_EQ(contract_answer_json(std::nullopt), R"({"linked":false})");
}

// Unlike a missing contract, a failed identity search is an error: two matches are never settled
// by taking the first, and the birth date has to match to the day.
TEST(ContractReader, LookupErrorsAreTheCodesOfTheIdentitySearch) {
  Fixture f;
  f.candidates.push_back(f.b.player());  // a second Ada Lovelace of the same birth
  auto twice = f.read();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), make_error("ambiguous_identity", "2 players match identity (ambiguous)"));
  auto nobody = read_contract(f.b.mem, CandidateLookup(f.b.mem, f.candidates), kContractVtable,
                              Identity{"Ada", "Lovelace", "1998-04-11"});
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), make_error("not_found", "no player matches identity"));
}

TEST(ContractReader, LenientItemsBesideTheStrictClauseList) {
  Fixture f;
  f.link(f.b.contract(10, 2025, 181, 2028, 0,
                      {{1000, 0x0000'0005}, {0xFFFF'FFFF, 0x0003'000A}, {500, 0x0003'000A}}));
  // A competition win (id 7, amount 1000) and two awards: one readable, one at 0x1234.
  const std::uint64_t wins = f.b.alloc(32);
  // The bonus entry is 32 bytes long, with the competition id at offset 20 and the raw amount at
  // 24.
  f.b.mem.put<std::uint32_t>(wins + 20, 7);
  f.b.mem.put<std::uint32_t>(wins + 24, 1000);
  // Offsets 128 and 136 of the contract are the begin and end of the win bonuses; the list is
  // stored there directly, unlike the awards below.
  f.b.mem.put<std::uint64_t>(f.contract + 128, wins);
  f.b.mem.put<std::uint64_t>(f.contract + 136, wins + 32);
  const std::uint64_t award_object = f.b.alloc(16);
  const std::uint64_t awards = f.b.alloc(32);
  // An award entry is 16 bytes: a pointer to the award object, then the amount at offset 8.
  f.b.mem.put<std::uint64_t>(awards, award_object);
  f.b.mem.put<std::uint32_t>(awards + 8, 100);
  f.b.mem.put<std::uint64_t>(awards + 16, 0x1234);
  f.b.mem.put<std::uint32_t>(awards + 24, 255);
  // The awards are one step further away: the contract points at this holder, and the holder has
  // the begin and end of the list.
  const std::uint64_t holder = f.b.alloc(16);
  f.b.mem.put<std::uint64_t>(holder, awards);
  f.b.mem.put<std::uint64_t>(holder + 8, awards + 32);
  f.b.mem.put<std::uint64_t>(f.contract + 152, holder);

  // Clause items come first, then wins, then awards: 3 + 1 + 2 = 6. Nothing is dropped; what
  // cannot be understood is kept as "unknown" with its raw words.
  const std::vector<Clause> items = read_contract_items(f.b.mem, f.contract);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].kind, "min_release_fee");
  EXPECT_EQ(items[1].kind, "annual_wage_rise");
  // This item has the second word of the annual rise, but its amount is 500 (0x1f4) instead of
  // 0xFFFFFFFF, so it is not accepted as that clause.
  EXPECT_EQ(items[2].raw, "000001f4:0003000a");
  EXPECT_EQ(items[3].kind, "competition_win:7");
  EXPECT_EQ(items[3].value, 1163);
  EXPECT_EQ(items[3].name, "Competition win bonus");
  // The award's kind contains the object's address in hex, which depends on where the fake memory
  // placed it, so the expected text is made at run time.
  char award_kind[32];
  std::snprintf(award_kind, sizeof award_kind, "award:%llx",
                static_cast<unsigned long long>(award_object));
  EXPECT_EQ(items[4].kind, award_kind);
  // Bonus amounts use the clause factor 1.163: 100 gives 116.3, shown as 116.
  EXPECT_EQ(items[4].value, 116);
  EXPECT_EQ(items[5].kind, "unknown");
  EXPECT_EQ(items[5].raw, "0000000000001234:000000ff");

  std::string json;
  write_clause_list_json(json, std::span(items).subspan(0, 3));
  // The optional keys depend on the clause: the fee has a param, the percentage has none, and raw
  // is written for the unknown one.
  EXPECT_EQ(json,
            R"([{"kind":"min_release_fee","name":"Minimum release fee","value":1163,"unit":"money","param":5,"editable":true,"removable":true},)"
            R"({"kind":"annual_wage_rise","name":"Annual wage rise","value":10,"unit":"percent","editable":true,"removable":false},)"
            R"({"kind":"unknown","name":"Unknown clause","value":0,"unit":"unknown","editable":false,"removable":false,"raw":"000001f4:0003000a"}])");

  // Strict concerns the list's shape, not its content: the unknown item is counted too, and three
  // items of 8 bytes make 24.
  auto strict = read_clause_list(f.b.mem, f.contract);
  ASSERT_TRUE(strict) << strict.error().text();
  EXPECT_EQ(strict->count(), 3u);
  EXPECT_EQ(strict->end - strict->begin, 24u);
}

// The lenient reader serves display and gives what it can; the strict one reports why a list does
// not have the expected shape. The spare-room case separates them: two items are shown, yet the
// strict reader refuses.
TEST(ContractReader, StrictReaderRefusesWhatTheLenientOneSkips) {
  struct Case {
    const char* what;
    std::uint64_t span;      // end - begin
    std::int64_t capacity;   // capacity - end
    std::size_t lenient;     // clause items contract_get still shows
    const char* strict;      // the strict reader's message, or null when it reads
  };
  // The limit is 64 items of 8 bytes: 512 bytes pass and 520 do not. Past the limit the lenient
  // reader shows nothing, not the first 64. An end equal to the begin is a valid empty list for
  // both.
  const std::vector<Case> cases = {
      {"512 bytes", 512, 0, 64, nullptr},
      {"520 bytes", 520, 0, 0, "item list implausible"},
      {"12 bytes", 12, 0, 0, "item list implausible"},
      {"spare room", 16, 8, 2, "capacity pointer differs from end"},
      {"empty", 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.link(f.b.contract(10, 2025, 181, 2028, 0, {}));
    const std::uint64_t list = f.b.alloc(600);
    // Fills 75 items, more than the longest span tested, so the 520-byte case is refused for its
    // size and not for unreadable memory.
    for (std::uint64_t at = 0; at + 8 <= 600; at += 8)
      f.b.mem.put<std::uint32_t>(list + at + 4, 0x0007'0000), f.b.mem.put<std::uint32_t>(list + at, 0xFFFF'FFFF);
    f.b.mem.put<std::uint64_t>(f.contract + 104, list);
    f.b.mem.put<std::uint64_t>(f.contract + 112, list + c.span);
    f.b.mem.put<std::uint64_t>(f.contract + 120, list + c.span + c.capacity);
    EXPECT_EQ(read_contract_items(f.b.mem, f.contract).size(), c.lenient) << c.what;
    auto strict = read_clause_list(f.b.mem, f.contract);
    if (c.strict) {
      ASSERT_FALSE(strict) << c.what;
      EXPECT_EQ(strict.error(), make_error("stale_or_mismatch", c.strict)) << c.what;
    } else {
      ASSERT_TRUE(strict) << c.what;
      EXPECT_EQ(strict->bytes.size(), c.span) << c.what;
    }
  }
  Fixture none;
  none.link(none.b.contract(10, 2025, 181, 2028, 0, {}));
  // No list at all differs from an empty one: the former is an error for the strict reader, the
  // latter reads with zero bytes.
  EXPECT_EQ(read_clause_list(none.b.mem, none.contract).error().detail, "no item list");
  Fixture inverted;
  inverted.link(inverted.b.contract(10, 2025, 181, 2028, 0, {{1, 0}}));
  inverted.b.mem.put<std::uint64_t>(inverted.contract + 112, 8);
  // The capacity is moved along with the end, so the two still agree and the inversion is the
  // fault left to report.
  inverted.b.mem.put<std::uint64_t>(inverted.contract + 120, 8);
  EXPECT_EQ(read_clause_list(inverted.b.mem, inverted.contract).error().detail, "item list inverted");
}

}  // namespace
}  // namespace fm_core
