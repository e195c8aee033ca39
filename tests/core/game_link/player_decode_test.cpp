// Decoding player objects from a fake game memory: every field of a complete player, the value
// limits, dates, contracts and release fees, and objects that must give no row (or a row without
// the broken part) instead of a crash.
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "core/game_link/player_image.hpp"
#include "fm_core/game_link/clauses.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/player_identity.hpp"
#include "fm_core/game_link/process.hpp"
#include "game.hpp"
#include "world_gen.hpp"

namespace fm_core {
using test_image::Builder;
using test_image::kContractVtable;

namespace {

// Restores the process-wide threshold when a test ends.
struct ThresholdGuard {
  // Reads the raw stored value, so whatever state the threshold was in when the test began comes
  // back exactly, without passing through store_regen_threshold.
  ThresholdGuard() : saved(REGEN_THRESHOLD.load()) {}
  // Runs on the early return of a failed ASSERT as well, so a failing test can't change the origin
  // that later tests in the same process see.
  ~ThresholdGuard() { REGEN_THRESHOLD.store(saved); }
  std::uint32_t saved;
};

// Decodes with caches built for this one call. Tests rely on that when they change the fake memory
// between two calls: nothing remembered from the first decode can hide the change. Passing
// std::nullopt as the vtable means no contract class is known, and then the row carries no
// contract fields.
std::optional<Player> decode(Builder& b, std::uint64_t addr,
                             std::optional<std::uint64_t> vtable = kContractVtable) {
  DecodeCaches caches(vtable);
  return decode_player(b.mem, addr, caches);
}

// A process handle over the fake memory whose batched read stops at the first bad span, as the
// system's batched read does.
class FakeHandle final : public ProcessHandle {
 public:
  // Keeps a reference and copies nothing, so the fake memory must outlive the handle and any
  // GameProcess that owns it. Edits made to the memory later are visible through the handle.
  explicit FakeHandle(const test_image::FakeMemory& mem) : mem_(mem) {}
  Status read(std::uint64_t addr, std::span<std::byte> out) const override {
    return mem_.read(addr, out);
  }
  std::size_t read_spans(std::span<const ReadSpan> spans) const override {
    // Counts calls, not spans: a batch restarted after an unreadable span adds one more. The
    // qualified call below runs the base class version; an unqualified one would call this
    // override again without end.
    ++batches;
    return ProcessHandle::read_spans(spans);
  }
  std::uint32_t pid() const override { return 1; }
  Result<std::uint64_t> creation_time() const override { return std::uint64_t{1}; }
  std::optional<MemoryRegion> query_region(std::uint64_t) const override { return std::nullopt; }
  Result<std::unique_ptr<ProcessWriter>> open_writer() const override { return fail("read only"); }
  // Mutable because read_spans is const, yet has to count. A test reads it through a reference it
  // keeps after giving the handle away.
  mutable std::size_t batches = 0;

 private:
  const test_image::FakeMemory& mem_;
};

}  // namespace

// Gives each field a value that differs from its neighbours' where it can, so a decoder that read
// a wrong offset or swapped two fields would fail the single comparison at the end.
TEST(PlayerDecode, CompletePlayerFillsEveryField) {
  ThresholdGuard guard;
  // The uid written below, 2,150,000,000, lies above this threshold, which is what makes the
  // expected origin Regen.
  store_regen_threshold(2'100'000'000);
  Builder b;
  const std::uint64_t p = b.player("Éric", "O\"Neil");
  // The player points at a team and the team points at the club, so the club's name and id are
  // reached through two objects.
  b.mem.put<std::uint64_t>(p + 304, b.team(b.club("Tallowick Town", 4242)));
  b.mem.put<std::uint64_t>(p + 752, b.nation("Wales", "WAL"));
  // Ratings 1 to 15 stay within the limit of 20. One rating above it would empty the whole list.
  for (std::size_t i = 0; i < 15; ++i) b.mem.put<std::uint8_t>(p + 336 + i, i + 1);
  // Attribute i holds game value 5 * i + 2 (shown as i); hidden j holds 5 * (10 + j).
  for (std::size_t i = 0; i < ATTRIBUTE_TABLE.size(); ++i)
    b.mem.put<std::uint8_t>(p + 351 + ATTRIBUTE_TABLE[i].index, 5 * i + 2);
  // These bytes are on the attribute scale, five game units to one shown unit: j = 6 stores 80 and
  // shows 16. The largest ordinary attribute, i = 46, stores 232, which still fits a byte and
  // shows 46 because 232 / 5 = 46.4 rounds down.
  for (std::size_t j = 0; j < HIDDEN_ATTRIBUTES.size(); ++j)
    b.mem.put<std::uint8_t>(p + 351 + HIDDEN_ATTRIBUTES[j].index, 5 * (10 + j));
  // Personality bytes are already on the shown scale: 11 to 18 go in and the same numbers are
  // expected back, with no division by five.
  for (std::size_t k = 0; k < 8; ++k) b.mem.put<std::uint8_t>(p + 760 + k, 11 + k);
  b.mem.put<std::uint16_t>(p + 566, 7000);
  b.mem.put<std::uint8_t>(p + 612, 150);
  b.mem.put<std::uint8_t>(p + 614, 170);
  b.mem.put<std::uint32_t>(p + 660, 2'150'000'000);
  // Dates are stored as a day of the year and a year. Day 60 of 2000 is 29 February, since January
  // has 31 days and 2000 is a leap year.
  b.mem.put<std::uint16_t>(p + 784, 60);
  b.mem.put<std::uint16_t>(p + 786, 2000);
  // Day 182 of 2025 is 1 July, as the first six months of a common year have 181 days, and day 181
  // of 2029 is 30 June. The raw wage 1000 is multiplied by 60.46 to give 60460. A clause is an
  // amount and a word with the type in its upper 16 bits: 0x00100000 is type 16, while 0x00000007
  // is type 0, a release fee, whatever its lower half holds.
  b.mem.put<std::uint64_t>(
      p + 816, b.contract(182, 2025, 181, 2029, 1000, {{500, 0x00100000}, {2000, 0x00000007}}));

  const auto row = decode(b, p);
  ASSERT_TRUE(row);
  std::vector<std::uint8_t> attrs(47);
  for (std::size_t i = 0; i < 47; ++i) attrs[i] = static_cast<std::uint8_t>(i);

  Player want;
  want.addr = p;
  want.first_name = "Éric";
  want.last_name = "O\"Neil";
  want.birth = "2000-02-29";
  want.birth_year = 2000;
  want.attrs = attrs;
  want.club = "Tallowick Town";
  want.nation = "Wales";
  want.nation_code = "WAL";
  want.positions = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  want.ca = 150;
  want.pa = 170;
  want.contract_end = "2029-06-30";
  want.contract_start = "2025-07-01";
  want.wage = 60460;
  want.release_fee = 2326;  // 2000 x 1.1628; the type-16 item before it is another clause
  want.reputation = 7000;
  want.hidden = {10, 11, 12, 13, 14, 15, 16};
  want.personality = {11, 12, 13, 14, 15, 16, 17, 18};
  want.uid = 2'150'000'000;
  want.club_uid = 4242;
  want.origin = Origin::Regen;
  want.est_value = row->est_value;  // checked on its own in value_test
  EXPECT_EQ(*row, want);
  // The expected estimate was copied from the row itself, so the comparison above would hold for a
  // missing one too. This line is what requires it to be there.
  EXPECT_TRUE(row->est_value.has_value());
}

// Takes the last accepted and the first rejected value of several fields. A value out of range
// costs the row that one field and never the row itself, which is why the row is required before
// the field is looked at.
TEST(PlayerDecode, ValueLimits) {
  ThresholdGuard guard;
  // With no threshold set, a valid uid counts as Real, so the origin checks below depend on the
  // uid alone.
  store_regen_threshold(std::nullopt);
  struct Case {
    std::size_t offset;
    std::uint32_t value;
    // Size in bytes of the stored field. It selects the matching put, so a case writes its own
    // field and leaves the bytes next to it as the builder made them.
    int width;
    const char* field;
    bool present;
  };
  const Case cases[] = {
      {612, 200, 1, "ca", true},          {612, 201, 1, "ca", false},
      {614, 200, 1, "pa", true},          {614, 255, 1, "pa", false},
      {566, 10000, 2, "reputation", true}, {566, 10001, 2, "reputation", false},
      {660, 1, 4, "uid", true},           {660, 0, 4, "uid", false},
      {660, 0xFFFFFFFF, 4, "uid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
    Builder b;
    const std::uint64_t p = b.player();
    if (c.width == 1) b.mem.put<std::uint8_t>(p + c.offset, c.value);
    if (c.width == 2) b.mem.put<std::uint16_t>(p + c.offset, c.value);
    if (c.width == 4) b.mem.put<std::uint32_t>(p + c.offset, c.value);
    const auto row = decode(b, p);
    ASSERT_TRUE(row);
    const std::string field = c.field;
    if (field == "ca") { EXPECT_EQ(row->ca.has_value(), c.present); }
    if (field == "pa") { EXPECT_EQ(row->pa.has_value(), c.present); }
    if (field == "reputation") { EXPECT_EQ(row->reputation.has_value(), c.present); }
    if (field == "uid") {
      EXPECT_EQ(row->uid.has_value(), c.present);
      // Without a uid there is nothing to compare with a threshold, so the origin is Undetermined
      // and not Real.
      EXPECT_EQ(row->origin, c.present ? Origin::Real : Origin::Undetermined);
    }
  }
}

// One bad rating discards the other fourteen as well. Trying it at each of the 15 places shows
// that the check covers the whole range, both ends included.
TEST(PlayerDecode, PositionsEmptyWhenAnyRatingAbove20) {
  for (std::size_t bad = 0; bad < 15; ++bad) {
    Builder b;
    const std::uint64_t p = b.player();
    // 20 is the highest accepted rating, so the first decode is the control: it proves that the
    // list is full before one byte is raised to 21.
    for (std::size_t i = 0; i < 15; ++i) b.mem.put<std::uint8_t>(p + 336 + i, 20);
    EXPECT_EQ(decode(b, p)->positions.size(), 15u);
    b.mem.put<std::uint8_t>(p + 336 + bad, 21);
    EXPECT_TRUE(decode(b, p)->positions.empty()) << "rating " << bad;
  }
}

// A birth date is required, so an impossible one removes the whole row. Years 1900 to 2100 are
// accepted. Leap years follow the Gregorian rule: 2000 is one and 2100 is not, so day 60 is 29
// February in 2000 but 1 March in 2100.
TEST(PlayerDecode, BirthDates) {
  struct Case {
    std::uint16_t day, year;
    const char* birth;  // nullptr: no row
  };
  const Case cases[] = {
      {366, 2024, "2024-12-31"}, {366, 2023, nullptr},      {60, 2024, "2024-02-29"},
      {60, 2023, "2023-03-01"},  {60, 2100, "2100-03-01"},  {60, 2000, "2000-02-29"},
      {1, 1900, "1900-01-01"},   {365, 2100, "2100-12-31"}, {0, 2000, nullptr},
      {367, 2024, nullptr},      {1, 1899, nullptr},        {1, 2101, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "/" + std::to_string(c.year));
    Builder b;
    const std::uint64_t p = b.player();
    b.mem.put<std::uint16_t>(p + 784, c.day);
    b.mem.put<std::uint16_t>(p + 786, c.year);
    const auto row = decode(b, p);
    // Stops here when presence is wrong, so the checks below never look into a row that isn't
    // there.
    ASSERT_EQ(row.has_value(), c.birth != nullptr);
    if (row) {
      EXPECT_EQ(row->birth, c.birth);
      EXPECT_EQ(row->birth_year, c.year);
    }
    // Asks the formatter directly with the same input, so the decoder and format_game_date can't
    // drift apart on which dates exist or how they are written.
    EXPECT_EQ(format_game_date(c.day, c.year), c.birth ? std::optional<std::string>(c.birth)
                                                       : std::nullopt);
  }
}

// Covers how the start day is unpacked, the floor on contract years and wage rounding. The day
// takes nine bits: byte 68 plus bit 0 of byte 69 as 256. So 0xFF2C is 44 + 256 = day 300, 27
// October 2025; 0x016E is 110 + 256 = day 366; and 0xFE6E has that bit clear, leaving day 110, 19
// April 2024.
TEST(PlayerDecode, ContractFields) {
  struct Case {
    const char* what;
    std::uint16_t start_day, start_year, end_day, end_year;
    // The raw amount; the row shows it times 60.46, rounded to a whole number. 1 gives 60, 5 gives
    // 302 (302.3), and the largest 32-bit value gives 259,673,722,656, so the result needs 64
    // bits.
    std::uint32_t wage;
    const char* start;
    const char* end;
    // Empty for a raw wage of 0, which is reported as absent and not as a wage of nothing.
    std::optional<std::uint64_t> wage_shown;
  };
  const Case cases[] = {
      {"plain", 1, 2025, 365, 2028, 1000, "2025-01-01", "2028-12-30", 60460},
      {"only bit 0 of byte 69 counts", 0xFF2C, 2025, 1, 2030, 1, "2025-10-27", "2030-01-01", 60},
      {"ninth bit kept", 0x016E, 2024, 1, 2030, 1, "2024-12-31", "2030-01-01", 60},
      {"byte 69 = 0xFE: day from byte 68 alone", 0xFE6E, 2024, 1, 2030, 1, "2024-04-19",
       "2030-01-01", 60},
      {"start year 1949", 10, 1949, 10, 2030, 5, nullptr, "2030-01-10", 302},
      {"end year 1949", 10, 2020, 10, 1949, 5, "2020-01-10", nullptr, 302},
      {"wage 0 is absent", 10, 2020, 10, 2030, 0, "2020-01-10", "2030-01-10", std::nullopt},
      {"largest wage", 10, 2020, 10, 2030, 0xFFFFFFFF, "2020-01-10", "2030-01-10",
       259'673'722'656ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Builder b;
    const std::uint64_t p = b.player();
    // A single type 0 clause of 7 gives the fee of 8 expected in each case, since 7 x 1.1628 =
    // 8.14.
    b.mem.put<std::uint64_t>(
        p + 816, b.contract(c.start_day, c.start_year, c.end_day, c.end_year, c.wage, {{7, 0}}));
    const auto row = decode(b, p);
    ASSERT_TRUE(row);
    // A year of 1949 is a real date but lies below the floor for contracts, so that one date is
    // dropped while the other date, the wage and the fee stay. An impossible date is treated
    // differently and discards the whole contract.
    EXPECT_EQ(row->contract_start, c.start ? std::optional<std::string>(c.start) : std::nullopt);
    EXPECT_EQ(row->contract_end, c.end ? std::optional<std::string>(c.end) : std::nullopt);
    EXPECT_EQ(row->wage, c.wage_shown);
    EXPECT_EQ(row->release_fee, 8u);  // stands whatever the date floor drops
  }
}

// The contract is taken as a whole or not at all. A pointer that can't be followed, an object of
// another class or an impossible date leaves both dates, the wage and the fee absent, yet the
// player still gets a row.
TEST(PlayerDecode, BrokenContractLeavesAllFourAbsent) {
  struct Case {
    const char* what;
    // Receives both addresses because some cases damage the player's pointer to the contract and
    // others the contract itself. The lambdas capture nothing, which lets them convert to this
    // plain function pointer.
    void (*breakit)(Builder&, std::uint64_t player, std::uint64_t contract);
    // The contract class the decoder is told to expect. The first case leaves it empty and damages
    // nothing, so an intact contract is ignored when its class is unknown.
    std::optional<std::uint64_t> vtable;
  };
  const Case cases[] = {
      {"no contract class", [](Builder&, std::uint64_t, std::uint64_t) {}, std::nullopt},
      {"null pointer", [](Builder& b, std::uint64_t p, std::uint64_t) { b.mem.put<std::uint64_t>(p + 816, 0); },
       kContractVtable},
      {"dangling pointer",
       [](Builder& b, std::uint64_t p, std::uint64_t) { b.mem.put<std::uint64_t>(p + 816, 0xDEAD0000); },
       kContractVtable},
      {"other class", [](Builder& b, std::uint64_t, std::uint64_t c) { b.mem.put<std::uint64_t>(c, 1); },
       kContractVtable},
      {"start day 0", [](Builder& b, std::uint64_t, std::uint64_t c) { b.mem.put<std::uint16_t>(c + 68, 0); },
       kContractVtable},
      {"end day 366 of a common year",
       [](Builder& b, std::uint64_t, std::uint64_t c) { b.mem.put<std::uint16_t>(c + 72, 366); },
       kContractVtable},
      {"end year 2101",
       [](Builder& b, std::uint64_t, std::uint64_t c) { b.mem.put<std::uint16_t>(c + 74, 2101); },
       kContractVtable},
      {"pointer that wraps",
       [](Builder& b, std::uint64_t p, std::uint64_t) { b.mem.put<std::uint64_t>(p + 816, ~0ULL - 8); },
       kContractVtable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Builder b;
    const std::uint64_t p = b.player();
    // A sound contract with a wage and a type 0 clause: undamaged, it would fill the four fields.
    // Its end year 2027 is a common year, which makes day 366 impossible in the case that writes
    // it.
    const std::uint64_t contract = b.contract(1, 2025, 1, 2027, 1000, {{1000, 0}});
    b.mem.put<std::uint64_t>(p + 816, contract);
    // Must come after the contract is attached, since three of the cases overwrite the very
    // pointer set on the line before.
    c.breakit(b, p, contract);
    const auto row = decode(b, p, c.vtable);
    ASSERT_TRUE(row);
    // One optional that is still filled makes the whole expression true and fails the case.
    EXPECT_FALSE(row->contract_start || row->contract_end || row->wage || row->release_fee);
  }
}

// The list is a pair of pointers, begin at contract + 104 and end at contract + 112, around items
// of 8 bytes. The fee is the first type 0 item that has an amount, times 1.1628: 1000 gives 1163
// and 2000 gives 2326. A list with an implausible span gives no fee but leaves the other contract
// fields alone.
TEST(PlayerDecode, ReleaseFeeFromTheClauseList) {
  using Items = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* what;
    Items items;
    // Added to the stored pointers in bytes. With two items (16 bytes) an end shift of -4 leaves
    // 12 bytes, which isn't a whole number of items; with one item a shift of -16 puts the end 8
    // bytes before the begin.
    std::int64_t begin_shift, end_shift;  // moves the list pointers
    // Zero and empty differ here: an amount of 0 is a fee of 0, while an amount of 0xFFFFFFFF
    // means no amount. The wage has no such distinction, as a raw 0 is absent there.
    std::optional<std::uint64_t> fee;
  };
  // 63 fillers of type 3 without an amount, then the fee. 64 items make 512 bytes, the longest
  // list accepted, and the fee of 100 (shown as 116) is found only if the scan reaches the last
  // item.
  Items sixty_four(64, {0xFFFFFFFF, 0x00030005});
  sixty_four.back() = {100, 0};
  // One item more makes 520 bytes. The list is refused as a whole and isn't cut to its first 64
  // items.
  Items sixty_five(65, {0xFFFFFFFF, 0x00030005});
  sixty_five.back() = {100, 0};
  const Case cases[] = {
      {"first of two fees wins", {{1000, 0}, {2000, 0}}, 0, 0, 1163},
      {"fee without amount is skipped", {{0xFFFFFFFF, 0}, {2000, 5}}, 0, 0, 2326},
      {"other money clauses do not count", {{1000, 0x00010000}, {1000, 0x00100000}}, 0, 0,
       std::nullopt},
      {"64 items, fee last", sixty_four, 0, 0, 116},
      {"65 items (520 bytes)", sixty_five, 0, 0, std::nullopt},
      {"span not a multiple of 8", {{1000, 0}, {5, 0}}, 0, -4, std::nullopt},
      {"end before begin", {{1000, 0}}, 0, -16, std::nullopt},
      {"empty list", {}, 0, 0, std::nullopt},
      {"amount 0", {{0, 0}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Builder b;
    const std::uint64_t p = b.player();
    const std::uint64_t contract = b.contract(1, 2025, 1, 2027, 1000, c.items);
    b.mem.put<std::uint64_t>(p + 816, contract);
    if (!c.items.empty()) {
      const auto begin = b.mem.read_u64(contract + 104).value();
      const auto end = b.mem.read_u64(contract + 112).value();
      // A negative shift becomes a huge unsigned number, and the sum wraps modulo 2^64 to the
      // intended lower address.
      b.mem.put<std::uint64_t>(contract + 104, begin + c.begin_shift);
      b.mem.put<std::uint64_t>(contract + 112, end + c.end_shift);
    }
    const auto row = decode(b, p);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->release_fee, c.fee);
    EXPECT_EQ(row->wage, 60460u);  // the rest of the contract stands
  }
}

TEST(PlayerDecode, ReleaseFeeWhenOnlyTheContractBlockIsReadable) {
  // The contract object ends right after its 76-byte block: the list pointers are unreadable,
  // so there is no fee, but dates and wage stand.
  Builder b;
  const std::uint64_t p = b.player();
  // The end year at offset 74 is two bytes long and so ends exactly at 76. The list pointers at
  // 104 and 112 lie outside the allocation, which means the decoder must not make its first read
  // depend on them.
  const std::uint64_t contract = b.alloc(76);
  b.mem.put<std::uint64_t>(contract, kContractVtable);
  b.mem.put<std::uint32_t>(contract + 32, 10);
  b.mem.put<std::uint16_t>(contract + 68, 5);
  b.mem.put<std::uint16_t>(contract + 70, 2024);
  b.mem.put<std::uint16_t>(contract + 72, 5);
  b.mem.put<std::uint16_t>(contract + 74, 2026);
  b.mem.put<std::uint64_t>(p + 816, contract);
  const auto row = decode(b, p);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->contract_start, "2024-01-05");
  // 10 x 60.46 = 604.6, rounded up.
  EXPECT_EQ(row->wage, 605u);
  EXPECT_FALSE(row->release_fee);
}

TEST(PlayerDecode, ReleaseFeeScanAgreesWithTheClauseDescriber) {
  // The decoder's quick scan must pick exactly the item describe_clause calls a money
  // "min_release_fee", for every type and both amount kinds.
  for (std::uint32_t type = 0; type < 50; ++type) {
    for (const std::uint32_t amount : {0u, 1234u, 0xFFFFFFFFu}) {
      // The lower half is a fixed nonzero value, so both functions have to take the type from the
      // upper 16 bits alone.
      const std::uint32_t word = (type << 16) | 7;
      const std::array<std::uint32_t, 2> item{amount, word};
      const auto fee = min_release_fee(std::as_bytes(std::span(item)));
      const Clause c = describe_clause(amount, word);
      // The unit matters as well as the kind: a clause of the right kind whose unit isn't money
      // must give no fee in the scan.
      const bool is_fee = c.kind == "min_release_fee" && c.unit == "money";
      ASSERT_EQ(fee.has_value(), is_fee) << type << " " << amount;
      if (is_fee) { EXPECT_EQ(*fee, static_cast<std::uint64_t>(c.value)); }
    }
  }
}

// A name is reached through a cell: the player points at the cell and the cell at a string that
// begins with its length. The length counts bytes, 1 to 64, and the text must be strictly valid
// UTF-8. Overlong forms and encoded surrogates are refused, while a character of four bytes counts
// as 4. These cases change the first name, which a row can't do without.
TEST(PlayerDecode, NameStrings) {
  struct Case {
    const char* what;
    std::string first;
    std::uint32_t first_length;
    bool row;
  };
  const Case cases[] = {
      {"64 bytes", std::string(64, 'a'), 64, true},
      {"65 bytes", std::string(65, 'a'), 65, false},
      {"length 0", "", 0, false},
      {"length past the readable bytes", "abc", 40, false},
      {"invalid UTF-8", "\xC3\x28", 2, false},
      {"overlong UTF-8", "\xC0\xAF", 2, false},
      {"UTF-16 surrogate", "\xED\xA0\x80", 3, false},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Builder b;
    const std::uint64_t p = b.player();
    // The length is passed separately so that it can contradict the text: "abc" with a length of
    // 40 claims bytes that can't be read.
    b.mem.put<std::uint64_t>(p + 728, b.cell(b.string_with_length(c.first, c.first_length)));
    const auto row = decode(b, p);
    ASSERT_EQ(row.has_value(), c.row);
    if (row) { EXPECT_EQ(row->first_name, c.first); }
  }
}

TEST(PlayerDecode, LastNameMayBeMissingFirstNameMayNot) {
  Builder b;
  const std::uint64_t p = b.player();
  b.mem.put<std::uint64_t>(p + 736, 0);
  ASSERT_TRUE(decode(b, p));
  EXPECT_EQ(decode(b, p)->last_name, "");
  // Here the cell itself is readable but leads to an address that isn't. The result is the same
  // empty last name as for a null pointer, where the first name would have cost the row.
  b.mem.put<std::uint64_t>(p + 736, b.cell(0xBAD000));
  EXPECT_EQ(decode(b, p)->last_name, "");
  b.mem.put<std::uint64_t>(p + 728, 0);
  EXPECT_FALSE(decode(b, p));
}

TEST(PlayerDecode, PointerLoopsAndWildPointersGiveNoRowOrAbsentParts) {
  Builder b;
  const std::uint64_t p = b.player();
  // The first-name cell points at itself: its "string" is the cell's own bytes, whose length
  // word is the low half of an address, far above 64.
  const std::uint64_t loop = b.alloc(8);
  b.mem.put<std::uint64_t>(loop, loop);
  b.mem.put<std::uint64_t>(p + 728, loop);
  EXPECT_FALSE(decode(b, p));

  const std::uint64_t q = b.player();
  // The address is readable, so the read succeeds and the decoder has to cope with bytes that were
  // never meant as a team.
  b.mem.put<std::uint64_t>(q + 304, q);        // "team" is the player itself
  // Eight bytes below the top of the address space, so adding a field offset would pass the end
  // and start again near zero.
  b.mem.put<std::uint64_t>(q + 752, ~0ULL - 7);  // nation pointer that would wrap
  const auto row = decode(b, q);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->club || row->club_uid || row->nation || row->nation_code);

  EXPECT_FALSE(decode(b, ~0ULL - 100));  // block would wrap
  EXPECT_FALSE(decode(b, 0));
}

// The parts are judged separately: a bad club name leaves the club id, a bad id leaves the name,
// and a bad code leaves the nation's name. Club names may have 128 bytes, twice the limit for a
// player's name. Codes of three and four letters pass in either case, while one letter, five
// letters or a digit remove the code.
TEST(PlayerDecode, ClubAndNationParts) {
  struct Case {
    const char* what;
    std::string club_name;
    std::uint32_t club_id;
    std::string code;
    // The expected results are kept apart from the inputs because the decoder either passes a part
    // on unchanged or leaves it out; it doesn't shorten a long name or correct a code.
    std::optional<std::string> club_want;
    std::optional<std::uint32_t> id_want;
    std::optional<std::string> code_want;
  };
  const Case cases[] = {
      {"all good", "FC", 7, "ENG", "FC", 7, "ENG"},
      {"lower-case code kept", "FC", 7, "eng", "FC", 7, "eng"},
      {"code with a digit", "FC", 7, "EN1", "FC", 7, std::nullopt},
      {"one-letter code", "FC", 7, "E", "FC", 7, std::nullopt},
      {"five-letter code", "FC", 7, "ENGLA", "FC", 7, std::nullopt},
      {"four-letter code", "FC", 7, "ENGL", "FC", 7, "ENGL"},
      {"club id 0", "FC", 0, "ENG", "FC", std::nullopt, "ENG"},
      {"club id all ones", "FC", 0xFFFFFFFF, "ENG", "FC", std::nullopt, "ENG"},
      {"128-byte club name", std::string(128, 'c'), 7, "ENG", std::string(128, 'c'), 7, "ENG"},
      {"129-byte club name", std::string(129, 'c'), 7, "ENG", std::nullopt, 7, "ENG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Builder b;
    const std::uint64_t p = b.player();
    b.mem.put<std::uint64_t>(p + 304, b.team(b.club(c.club_name, c.club_id)));
    b.mem.put<std::uint64_t>(p + 752, b.nation("England", c.code));
    const auto row = decode(b, p);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->club, c.club_want);
    EXPECT_EQ(row->club_uid, c.id_want);
    EXPECT_EQ(row->nation, "England");
    EXPECT_EQ(row->nation_code, c.code_want);
  }

  Builder b;
  const std::uint64_t p = b.player();
  b.mem.put<std::uint64_t>(p + 304, b.team(0));  // a team without a club
  const auto row = decode(b, p);
  EXPECT_FALSE(row->club || row->club_uid);
}

// The three players share one team and one nation. The caches remember both for a pass, which
// saves reads and also keeps the rows of one pass consistent when the game changes an object
// halfway through.
TEST(PlayerDecode, TeamsAndNationsAreReadOncePerPass) {
  Builder b;
  const std::uint64_t team = b.team(b.club("Old name", 9));
  const std::uint64_t nation = b.nation("Spain", "ESP");
  std::vector<std::uint64_t> players;
  for (int i = 0; i < 3; ++i) {
    players.push_back(b.player());
    b.mem.put<std::uint64_t>(players.back() + 304, team);
    b.mem.put<std::uint64_t>(players.back() + 752, nation);
  }
  DecodeCaches caches(kContractVtable);
  // This decode fills the caches and must come before the two writes below. Otherwise there would
  // be no earlier value to keep.
  ASSERT_TRUE(decode_player(b.mem, players[0], caches));
  // Whatever the objects hold later, this pass keeps what it read first.
  b.mem.put<std::uint64_t>(team + 48, 0);
  b.mem.put<std::uint64_t>(nation + 24, 0);
  const auto rows = decode_players(b.mem, std::span(players).subspan(1), caches);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].club, "Old name");
  EXPECT_EQ(rows[1].nation, "Spain");
  EXPECT_EQ(caches.clubs.size(), 1u);
  EXPECT_EQ(caches.nations.size(), 1u);
  // A fresh pass sees the change.
  EXPECT_FALSE(read_player_at(b.mem, players[0])->club);
}

TEST(PlayerDecode, DecodePlayersKeepsOrderAndDropsFailures) {
  Builder b;
  const std::uint64_t a = b.player("A");
  const std::uint64_t bad = b.player("B");
  b.mem.put<std::uint16_t>(bad + 784, 0);
  const std::uint64_t c = b.player("C");
  // Two kinds of failure sit between the good players: an address that can't be read and a player
  // whose birth day is 0. Failures leave no gap in the result, so a row's index is not its
  // candidate's index; the row's own address is the link back.
  const std::vector<std::uint64_t> candidates{a, 0x5, bad, c};
  DecodeCaches caches;
  const auto rows = decode_players(b.mem, candidates, caches);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first_name, "A");
  EXPECT_EQ(rows[1].first_name, "C");
}

// The contract attached here is valid, and the last line decodes it to a wage. The missing fields
// therefore come from read_player_at and not from the data. The value estimate is present all the
// same, so it doesn't depend on the contract.
TEST(PlayerDecode, ReadPlayerAtHasNoContractFields) {
  Builder b;
  const std::uint64_t p = b.player();
  b.mem.put<std::uint64_t>(p + 816, b.contract(1, 2025, 1, 2027, 1000, {{1000, 0}}));
  b.mem.put<std::uint8_t>(p + 612, 100);
  b.mem.put<std::uint8_t>(p + 614, 120);
  const auto row = read_player_at(b.mem, p);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->contract_start || row->contract_end || row->wage || row->release_fee);
  EXPECT_TRUE(row->est_value);
  EXPECT_TRUE(decode(b, p)->wage);
}

// The player's memory stays the same throughout, so the threshold alone changes the origin. The
// bound is inclusive: a uid equal to the threshold is Regen, and a threshold one higher makes the
// same uid Real.
TEST(PlayerDecode, OriginFollowsTheProcessWideThreshold) {
  ThresholdGuard guard;
  Builder b;
  const std::uint64_t p = b.player();
  b.mem.put<std::uint32_t>(p + 660, 2'050'000'000);
  store_regen_threshold(std::nullopt);
  EXPECT_EQ(decode(b, p)->origin, Origin::Real);
  store_regen_threshold(2'050'000'000);
  EXPECT_EQ(decode(b, p)->origin, Origin::Regen);
  store_regen_threshold(2'050'000'001);
  EXPECT_EQ(decode(b, p)->origin, Origin::Real);
}

TEST(PlayerDecode, RandomGarbageNeverCrashes) {
  // Objects of random bytes whose pointer fields point anywhere in (or near) the fake memory:
  // every decode ends with a row or none, and every row keeps the record's limits.
  Builder b;
  std::vector<std::uint64_t> targets;
  // The players come first, so the first 64 targets are players and the strings follow. The loop
  // below uses that order to choose what it overwrites.
  for (int i = 0; i < 64; ++i) targets.push_back(b.player(std::string(1 + i % 7, 'x')));
  for (int i = 0; i < 16; ++i) targets.push_back(b.string(std::string(i * 9, 'y')));
  // A fixed seed repeats the same bytes and pointers on each run, so a crash can be reproduced.
  std::mt19937_64 rng(7);
  // Mixes four kinds of pointer: the start of a known object, a place up to 1023 bytes past one,
  // any 64-bit number, and null. Purely random numbers would hardly ever reach mapped memory and
  // would exercise little beyond the failed read.
  auto pointer = [&] {
    const std::uint64_t base = targets[rng() % targets.size()];
    switch (rng() % 4) {
      case 0: return base;
      case 1: return base + rng() % 1024;
      case 2: return rng();
      default: return std::uint64_t{0};
    }
  };
  for (int round = 0; round < 3000; ++round) {
    const std::uint64_t p = targets[rng() % 64];
    // Starts at 8 and so leaves the first word of the object alone. Players are picked again in
    // later rounds, and by then other objects may point into bytes already scrambled.
    for (std::size_t off = 8; off < 968; off += 8) b.mem.put<std::uint64_t>(p + off, rng());
    // Comes after the random fill because that fill covers these offsets too. They are the
    // player's pointers to team, first name, last name, nation and contract.
    for (const std::size_t off : {304, 728, 736, 752, 816})
      b.mem.put<std::uint64_t>(p + off, pointer());
    const auto row = decode(b, p);
    if (!row) continue;
    EXPECT_GE(row->first_name.size(), 1u);
    EXPECT_LE(row->first_name.size(), 64u);
    EXPECT_EQ(row->attrs.size(), 47u);
    EXPECT_TRUE(row->positions.empty() || row->positions.size() == 15u);
  }
}

TEST(PlayerDecode, BatchedDecodeGivesTheSameRows) {
  // 600 candidates (three batches) with unreadable and undecodable ones scattered through them,
  // one at a batch's first place and one at its last.
  Builder b;
  std::vector<std::uint64_t> candidates;
  for (int i = 0; i < 600; ++i) {
    // Batches hold 256 candidates, so index 255 is the last place of the first batch and 256 the
    // first place of the second. Together with the seven multiples of 97 that makes nine
    // unreadable addresses.
    if (i % 97 == 0 || i == 255 || i == 256) {
      candidates.push_back(0xDEAD'0000 + i * 8);  // unreadable
      continue;
    }
    const std::uint64_t p = b.player("P" + std::to_string(i));
    candidates.push_back(p);
    if (i % 13 == 0) b.mem.put<std::uint16_t>(p + 784, 0);  // no birth date
    // The remainder keeps the value within 0 to 200, so it is accepted throughout and varies from
    // row to row.
    b.mem.put<std::uint8_t>(p + 612, i % 201);
    // Contracts of every kind: with a fee, without a list, of another class, unreadable, with an
    // unreadable or an implausible list.
    const std::uint64_t c = b.contract(1, 2025, 1, 2027, 100 + i, {{1000u + i, 0}});
    b.mem.put<std::uint64_t>(p + 816, c);
    // The conditions overlap on purpose of coverage, not exclusion: i = 16 meets both the first
    // and the last, so its list begins at 0 and ends at 520. The order of the lines matters,
    // because the last one reads the begin pointer that an earlier line may have changed.
    if (i % 5 == 1) b.mem.put<std::uint64_t>(c + 104, 0);
    if (i % 5 == 2) b.mem.put<std::uint64_t>(c, 1);
    if (i % 7 == 3) b.mem.put<std::uint64_t>(p + 816, 0xBAD0'0000 + i * 8);
    if (i % 11 == 4) b.mem.put<std::uint64_t>(c + 104, 0xBAD1'0000);
    // 520 bytes are 65 items, one more than the scan accepts.
    if (i % 11 == 5) b.mem.put<std::uint64_t>(c + 112, b.mem.read_u64(c + 104).value() + 520);
  }
  DecodeCaches single_caches(kContractVtable);
  // Goes through the plain memory reader, whose rows are the reference for the batched path below.
  const auto single = decode_players(b.mem, candidates, single_caches);

  auto handle = std::make_unique<FakeHandle>(b.mem);
  // Taken before the handle is moved. The move passes on ownership without relocating the object,
  // so the reference stays valid for as long as game lives, and the batch counter can be read at
  // the end.
  const FakeHandle& h = *handle;
  const GameProcess game(std::move(handle), "game_plugin.dll", std::nullopt, 0x1000);
  DecodeCaches batch_caches(kContractVtable);
  const auto batched = decode_players(game, candidates, batch_caches);
  EXPECT_EQ(batched, single);
  // Nine unreadable candidates and 46 without a birth date leave 545 rows. The bound keeps two
  // nearly empty results from passing as equal.
  EXPECT_GT(single.size(), 500u);
  EXPECT_GT(std::count_if(single.begin(), single.end(), [](const Player& p) { return p.release_fee.has_value(); }), 100);
  // Three batches of three phases, plus one restart after each range that could not be read
  // (about 90 here); a pass of single reads would make some 1,800 reads.
  EXPECT_LT(h.batches, 120u);
}

namespace {

// The identities a full decode gives for `candidates`, with fresh caches.
std::vector<PlayerIdentity> identities_by_full_decode(const MemoryReader& mem,
                                                      std::span<const std::uint64_t> candidates) {
  // No contract class is given, since a name and a birth date don't need the contract.
  DecodeCaches caches;
  std::vector<PlayerIdentity> out;
  for (const Player& p : decode_players(mem, candidates, caches))
    out.push_back({p.addr, {p.first_name, p.last_name, p.birth}});
  return out;
}

bool same_identities(const std::vector<PlayerIdentity>& a, const std::vector<PlayerIdentity>& b) {
  // The form of std::equal with both end iterators returns false for different lengths, so a
  // missing or extra identity is caught. Order counts too: the same identities in another sequence
  // are not the same.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const PlayerIdentity& x, const PlayerIdentity& y) {
                      return x.addr == y.addr && x.id == y.id;
                    });
}

}  // namespace

TEST(PlayerDecode, IdentitiesAreThoseOfTheFullDecode) {
  // Odd names and dates spread over three batches; names are shared between players (as the
  // game shares its name cells) and every string sits alone in its region, so a batch's
  // longest-name read of it fails and the plain read has to answer.
  Builder b;
  const std::uint64_t shared_first = b.name_cell("Ana");
  const std::uint64_t shared_last = b.name_cell("Silva");
  struct Odd {
    const char* what;
    std::function<void(std::uint64_t)> make;
  };
  // The lambdas capture the builder and the shared cells by reference, so they must run while
  // those are in scope. Some entries make the player undecodable and others merely change its
  // names; the fast path has to agree with the full decode on both.
  const std::vector<Odd> odd = {
      {"no birth date", [&](std::uint64_t p) { b.mem.put<std::uint16_t>(p + 784, 0); }},
      {"day 366 of a common year", [&](std::uint64_t p) {
         b.mem.put<std::uint16_t>(p + 784, 366);
         b.mem.put<std::uint16_t>(p + 786, 2001);
       }},
      {"no last name", [&](std::uint64_t p) { b.mem.put<std::uint64_t>(p + 736, 0); }},
      {"unreadable last name", [&](std::uint64_t p) {
         b.mem.put<std::uint64_t>(p + 736, b.cell(0xBAD000));
       }},
      {"no first name", [&](std::uint64_t p) { b.mem.put<std::uint64_t>(p + 728, 0); }},
      {"invalid UTF-8", [&](std::uint64_t p) {
         b.mem.put<std::uint64_t>(p + 728, b.name_cell("\xC3\x28"));
       }},
      {"64-byte name", [&](std::uint64_t p) {
         b.mem.put<std::uint64_t>(p + 728, b.name_cell(std::string(64, 'z')));
       }},
      {"65-byte name", [&](std::uint64_t p) {
         b.mem.put<std::uint64_t>(p + 736, b.name_cell(std::string(65, 'z')));
       }},
      {"four-byte UTF-8 and a shared cell", [&](std::uint64_t p) {
         b.mem.put<std::uint64_t>(p + 728, shared_first);
         b.mem.put<std::uint64_t>(p + 736, b.name_cell("\xF0\x9F\x98\x80"));
       }},
      {"both names shared", [&](std::uint64_t p) {
         b.mem.put<std::uint64_t>(p + 728, shared_first);
         b.mem.put<std::uint64_t>(p + 736, shared_last);
       }},
      {"block cut short", [&](std::uint64_t p) { b.mem.unmap(p); b.mem.map(p, 900); }},
  };
  std::vector<std::uint64_t> candidates;
  for (int i = 0; i < 700; ++i) {
    if (i % 101 == 0 || i == 256) {
      candidates.push_back(0xDEAD'0000 + i * 8);  // unreadable
      continue;
    }
    // Just 50 different names, so many players have equal names in separate cells, next to those
    // that truly share a cell.
    const std::uint64_t p = b.player("P" + std::to_string(i % 50));
    // Every third index takes the next of the eleven entries in turn, which spreads each kind over
    // the batches. It has to run before the expected identities are computed, so that both paths
    // see the same memory.
    if (i % 3 == 0) odd[(i / 3) % odd.size()].make(p);
    candidates.push_back(p);
  }
  const auto expected = identities_by_full_decode(b.mem, candidates);
  // The two bounds show that the mix works: most candidates still decode, and a good number are
  // dropped.
  ASSERT_GT(expected.size(), 450u);
  ASSERT_LT(expected.size(), 650u);

  const GameProcess game(std::make_unique<FakeHandle>(b.mem), "game_plugin.dll", std::nullopt,
                         0x1000);
  EXPECT_TRUE(same_identities(decode_identities(game, candidates), expected));
  for (const std::uint64_t addr : candidates) {
    const auto row = read_player_at(b.mem, addr);
    const auto id = read_identity_at(b.mem, addr);
    // Reading one address must agree with the full read on failures as well, so the unreadable and
    // undecodable candidates stay in this loop.
    ASSERT_EQ(id.has_value(), row.has_value()) << addr;
    if (row) {
      EXPECT_EQ(*id, (Identity{row->first_name, row->last_name, row->birth}));
      EXPECT_TRUE(holds_identity(b.mem, addr, *id));
      // Both names still match and just the birth date differs, so holds_identity has to compare
      // the date too.
      EXPECT_FALSE(holds_identity(b.mem, addr, {id->first_name, id->last_name, "1900-01-01"}));
    }
  }
}

TEST(PlayerDecode, DisplayValueMatchesSinglePrecisionRounding) {
  // Covers the whole range of a byte: 2 gives 0 (0.4), 3 gives 1 (0.6) and 255 gives 51. A fifth
  // of a whole number never ends in exactly one half, so no result depends on how ties are
  // rounded.
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(display_from_game_byte(static_cast<std::uint8_t>(b)),
              static_cast<std::uint8_t>(std::round(static_cast<float>(b) / 5.0f)))
        << b;
}

// ---- Against the game simulator -----------------------------------------------------------------

namespace {

// Reads this process's own memory the way the game link reads the game's.
class SelfMemory final : public MemoryReader {
 public:
  // Asks the kernel to copy the bytes, so an unmapped address comes back as a failed call where a
  // plain pointer read would crash the test.
  Status read(std::uint64_t addr, std::span<std::byte> out) const override {
    iovec local{out.data(), out.size()};
    iovec remote{reinterpret_cast<void*>(addr), out.size()};
    const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    // The call returns -1 on failure and may also copy fewer bytes than asked. Either counts as
    // unreadable, so the contents of out mean something only when the status is good. The size is
    // cast to the signed type so that -1 is compared as a negative number.
    if (n != static_cast<ssize_t>(out.size())) return fail("unreadable");
    return ok();
  }
};

}  // namespace

TEST(PlayerDecode, SimulatedWorldDecodesAsGenerated) {
  // A generated world laid out by the simulator in this process: every player decodes to the
  // values the world holds (checked with plain arithmetic of the test's own), and every broken
  // object gives no row.
  const fmsim::World world = fmsim::generate_world(400, 11);
  // The objects being decoded belong to this game, so it must stay alive until the last read.
  const auto game = fmsim::Game::start(world, fmsim::GameOptions{});
  const SelfMemory mem;
  const auto& where = game->memory().addresses;
  // The loop pairs world player i with address i, so the two lists have to be equally long.
  ASSERT_EQ(where.players.size(), world.players.size());
  // One set of caches serves all the players, as in a real pass, and knows the contract class from
  // the simulator's own tables.
  DecodeCaches caches(game->tables().contract);
  std::size_t with_fee = 0, with_wage = 0;
  for (std::size_t i = 0; i < world.players.size(); ++i) {
    const fmsim::Player& w = world.players[i];
    SCOPED_TRACE(*w.first_name + " " + w.last_name.value_or(""));
    const auto row = decode_player(mem, where.players[i], caches);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->first_name, *w.first_name);
    EXPECT_EQ(row->last_name, w.last_name.value_or(""));
    EXPECT_EQ(row->birth, fmsim::format_date(w.birth));
    EXPECT_EQ(row->club, w.club);
    EXPECT_EQ(row->ca, w.ca <= 200 ? std::optional<std::uint8_t>(w.ca) : std::nullopt);
    EXPECT_EQ(row->uid, w.uid);
    for (std::size_t a = 0; a < ATTRIBUTE_TABLE.size(); ++a)
      ASSERT_EQ(row->attrs[a], static_cast<std::uint8_t>(
                                   std::lround(w.attr_bytes[ATTRIBUTE_TABLE[a].index] / 5.0)));
    // The last of the eight personality values; its correct place suggests no shift in the ones
    // before it.
    EXPECT_EQ(row->personality.controversy, w.personality[7]);
    // A contract of a foreign class has another vtable and is ignored, so it falls into the same
    // branch as a player with no contract.
    if (w.contract && !w.contract->foreign_class) {
      const std::uint64_t wage = std::llround(w.contract->wage_raw * 60.46);
      EXPECT_EQ(row->wage, wage ? std::optional<std::uint64_t>(wage) : std::nullopt);
      for (const fmsim::Clause& c : w.contract->clauses) {
        // Follows the decoder's rule independently: skip other types and fees without an amount,
        // then compare the first that remains and stop. A later fee in the same contract must not
        // matter.
        if (c.type != 0 || c.amount == fmsim::kNoAmount) continue;
        EXPECT_EQ(row->release_fee, static_cast<std::uint64_t>(std::llround(c.amount * 1.1628)));
        ++with_fee;
        break;
      }
      with_wage += row->wage.has_value();
    } else {
      EXPECT_FALSE(row->wage || row->contract_end);
    }
  }
  // The wage and fee checks sit behind conditions. These counts prove that enough generated
  // players reached them.
  EXPECT_GT(with_wage, 100u);
  EXPECT_GT(with_fee, 10u);
  for (const std::uint64_t broken : where.broken) EXPECT_FALSE(decode_player(mem, broken, caches));
}

TEST(PlayerDecode, LargeGameDecodedInSlicesGivesTheRowsOfOnePass) {
  // Enough candidates for the decode to split them over threads: the rows, their order and the
  // caches left behind are those of one sequential pass.
  const fmsim::World world = fmsim::generate_world(10000, 5);
  const auto game = fmsim::Game::start(world, fmsim::GameOptions{});
  const auto& where = game->memory().addresses;
  std::vector<std::uint64_t> candidates = where.players;
  candidates.insert(candidates.end(), where.broken.begin(), where.broken.end());
  // Addresses 0x10 to 0x148, near the bottom of the address space, where nothing is mapped.
  for (std::uint64_t i = 0; i < 40; ++i) candidates.push_back(0x10 + i * 8);  // unreadable
  // Sorting mixes the broken objects in with the players by address and puts the unreadable
  // addresses first, so failures don't all end up in the last slice.
  std::sort(candidates.begin(), candidates.end());

  DecodeCaches single_caches(game->tables().contract);
  const auto single = decode_players(SelfMemory(), candidates, single_caches);

  // Opens this very process through the platform's own backend, so the sliced pass uses real
  // system reads and a real handle, unlike the fake handle in the tests above.
  auto handle = system_process_backend().open_process(static_cast<std::uint32_t>(::getpid()),
                                                      ProcessAccess::kQueryRead);
  ASSERT_TRUE(handle) << handle.error().text();
  const GameProcess self(std::move(*handle), game->dll_path(), std::nullopt, game->base());
  DecodeCaches sliced_caches(game->tables().contract);
  const auto sliced = decode_players(self, candidates, sliced_caches);
  // Equal to the number of players: neither a broken object nor an unreadable address has given a
  // row.
  ASSERT_EQ(sliced.size(), world.players.size());
  EXPECT_TRUE(sliced == single);
  // Several slices may meet the same club, nation or name. Equal sizes show that such an entry is
  // counted once after the slices are joined, as in one pass.
  EXPECT_EQ(sliced_caches.clubs.size(), single_caches.clubs.size());
  EXPECT_EQ(sliced_caches.nations.size(), single_caches.nations.size());
  EXPECT_EQ(sliced_caches.names.size(), single_caches.names.size());
}

TEST(PlayerDecode, LargeGameIdentitiesAreThoseOfTheFullDecode) {
  // The simulator's world (broken objects included) read from this process in slices on
  // several threads: the identities of a full single pass, in its order.
  const fmsim::World world = fmsim::generate_world(10000, 7);
  const auto game = fmsim::Game::start(world, fmsim::GameOptions{});
  const auto& where = game->memory().addresses;
  std::vector<std::uint64_t> candidates = where.players;
  candidates.insert(candidates.end(), where.broken.begin(), where.broken.end());
  // The comparison at the end depends on order, and both calls receive this same sorted list.
  std::sort(candidates.begin(), candidates.end());

  auto handle = system_process_backend().open_process(static_cast<std::uint32_t>(::getpid()),
                                                      ProcessAccess::kQueryRead);
  ASSERT_TRUE(handle) << handle.error().text();
  const GameProcess self(std::move(*handle), game->dll_path(), std::nullopt, game->base());
  const auto identities = decode_identities(self, candidates);
  ASSERT_EQ(identities.size(), world.players.size());
  // The size check before it already rules out rows from broken objects; this one compares
  // addresses, names and birth dates in sequence with a single pass through the plain reader.
  EXPECT_TRUE(same_identities(identities, identities_by_full_decode(SelfMemory(), candidates)));
}

}  // namespace fm_core
