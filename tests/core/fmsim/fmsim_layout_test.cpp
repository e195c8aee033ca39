// fmsim_layout_test.cpp — a simulated game started inside the test process, its objects read back
// byte by byte at the game's offsets with a few lines of reading code of the test's own: player
// fields, two-hop names, team -> club -> name, nation, contract with its three lists, the
// club-detection chain, the date cell, and the module mapped twice (the second one relocated).
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "game.hpp"
#include "world_json.hpp"

namespace {

using nlohmann::json;

// Reads straight from this process's own memory. memcpy keeps the read valid for an unaligned
// address, but an unmapped one would crash the test, so a pointer expected to be bad goes through
// readable() instead.
template <class T>
T at(std::uint64_t addr) {
  T v;
  std::memcpy(&v, reinterpret_cast<const void*>(addr), sizeof v);
  return v;
}

// A string is a 32-bit byte count followed by the characters from +4. The count decides the
// length, so multi-byte UTF-8 names and empty ones come back whole without relying on a
// terminator.
std::string game_string(std::uint64_t addr) {
  return std::string(reinterpret_cast<const char*>(addr + 4), at<std::uint32_t>(addr));
}

// The kernel does the copy, so an unmapped address gives a failed or short result instead of a
// signal. Anything less than the full length counts as unreadable.
bool readable(std::uint64_t addr, std::size_t len) {
  std::string buf(len, '\0');
  iovec local{buf.data(), len}, remote{reinterpret_cast<void*>(addr), len};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

// The first two players share names and birth date but differ in team and contract, so a lookup
// has to return both. The third has an empty last name and a contract of another class, and the
// broken player has a null first name.
json test_world() {
  json a = {{"first_name", "Çağlar"}, {"last_name", "Yılmaz"}, {"birth", "1999-12-31"}, {"club", "Karaçam Spor"}, {"nation", "TUR"},
            {"ca", 150}, {"pa", 170}, {"reputation", 10000}, {"uid", 2000000001u}, {"attrs", {{"crossing", 17}}},
            {"personality", {{"controversy", 200}}}, {"positions", {{"ST", 20}}}};
  // The start is given as a raw day and year so that day 300, which needs nine bits, meets a full
  // set of flags in the same two bytes.
  a["contract"] = {{"start", {{"day", 300}, {"year", 2024}}},
                   {"start_flags", 127},
                   {"end", "2028-06-30"},
                   {"wage_raw", 1000},
                   {"clauses", json::array({json{{"kind", "min_release_fee"}, {"amount", 1000}, {"param", 5}}, json{{"type", 3}, {"param", 10}}})},
                   {"competition_wins", json::array({json{{"id", 7}, {"amount", 1000}}})},
                   {"awards", json::array({json{{"amount", 255}, {"object", false}}, json{{"amount", 10}}})}};
  json b = {{"first_name", "Çağlar"}, {"last_name", "Yılmaz"}, {"birth", "1999-12-31"}, {"club", "Karaçam Spor"}, {"team", 1}};
  json c = {{"first_name", "Ana María"}, {"last_name", ""}, {"birth", "2001-02-03"},
            {"contract", {{"start", "2025-07-01"}, {"end", "2026-06-30"}, {"foreign_class", true}, {"spare", 1}}}};
  return {{"nations", json::array({json{{"name", "Türkiye"}, {"code", "TUR"}}})},
          {"clubs", json::array({json{{"name", "Karaçam Spor"}, {"id", 4242}, {"nation", "TUR"}}})},
          {"players", json::array({a, b, c})},
          {"broken_players", json::array({json{{"first_name", nullptr}, {"birth", "2000-01-01"}}})},
          {"my_club", "Karaçam Spor"},
          {"decoys", {{"truncated", 1}, {"club_detect", 2}}}};
}

// The tests share one game and read it in place. DateCell changes it and therefore puts the
// default date back before it ends.
class FmsimLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { game_ = fmsim::Game::start(fmsim::world_from_json(test_world()), fmsim::GameOptions{}).release(); }
  static void TearDownTestSuite() {
    delete game_;
    game_ = nullptr;
  }
  static fmsim::Game* game_;
};
fmsim::Game* FmsimLayout::game_ = nullptr;

TEST_F(FmsimLayout, PlayerFieldsSitAtTheGameOffsets) {
  const auto& t = game_->tables();
  auto found = game_->memory().find("Çağlar", "Yılmaz", "1999-12-31");
  ASSERT_EQ(found.size(), 2u);  // the duplicate identity
  // Addresses come back in ascending order, and the checks below rely on found[0] being the first
  // player of the world, the one with the contract and the explicit attributes.
  EXPECT_LT(found[0], found[1]);
  const std::uint64_t p = found[0];
  EXPECT_EQ(p % 8, 0u);
  EXPECT_EQ(at<std::uint64_t>(p), t.player);
  // The player field points to a cell, the cell points to the string, and game_string takes that
  // last address. Leaving out one read would interpret a pointer as a length.
  EXPECT_EQ(game_string(at<std::uint64_t>(at<std::uint64_t>(p + 728))), "Çağlar");
  EXPECT_EQ(game_string(at<std::uint64_t>(at<std::uint64_t>(p + 736))), "Yılmaz");
  // Days count from 1, so 31 December of a common year is 365, not 364.
  EXPECT_EQ(at<std::uint16_t>(p + 784), 365);
  EXPECT_EQ(at<std::uint16_t>(p + 786), 1999);
  EXPECT_EQ(at<std::uint8_t>(p + 351), 85);  // crossing 17 x 5
  // test_world gives no value for this byte, so 50 is what the simulator fills in by default.
  EXPECT_EQ(at<std::uint8_t>(p + 352), 50);
  // Position ratings are stored unscaled: the 20 given for ST stays 20, while the crossing value
  // above is multiplied by 5.
  EXPECT_EQ(at<std::uint8_t>(p + 336 + 12), 20);
  EXPECT_EQ(at<std::uint16_t>(p + 566), 10000);
  EXPECT_EQ(at<std::uint8_t>(p + 612), 150);
  EXPECT_EQ(at<std::uint8_t>(p + 614), 170);
  EXPECT_EQ(at<std::uint32_t>(p + 660), 2000000001u);
  EXPECT_EQ(at<std::uint8_t>(p + 767), 200);
  // The player has no direct link to the club here; it is reached through the team, which lets two
  // teams share one club.
  const std::uint64_t team = at<std::uint64_t>(p + 304), club = at<std::uint64_t>(team + 48);
  EXPECT_EQ(at<std::uint32_t>(club + 12), 4242u);
  EXPECT_EQ(game_string(at<std::uint64_t>(club + 200)), "Karaçam Spor");
  const std::uint64_t nation = at<std::uint64_t>(p + 752);
  EXPECT_EQ(game_string(at<std::uint64_t>(nation + 24)), "Türkiye");
  EXPECT_EQ(game_string(at<std::uint64_t>(nation + 40)), "TUR");
  // The duplicate plays for the reserve team of the same club.
  const std::uint64_t team_b = at<std::uint64_t>(found[1] + 304);
  EXPECT_NE(team_b, team);
  EXPECT_EQ(at<std::uint64_t>(team_b + 48), club);
  // The duplicate was given no contract, which shows as a null pointer rather than an empty
  // contract object.
  EXPECT_EQ(at<std::uint64_t>(found[1] + 816), 0u);
  // Club detection leads to the first team.
  ASSERT_EQ(game_->memory().club_detect_objects.size(), 1u);
  const std::uint64_t detect = game_->memory().club_detect_objects[0];
  EXPECT_EQ(at<std::uint64_t>(detect), game_->base() + 0x4A072D8);
  // Two hops: the pointer at +0x80 leads to another object, whose +0x10 holds the team.
  EXPECT_EQ(at<std::uint64_t>(at<std::uint64_t>(detect + 0x80) + 0x10), team);
  // The broken player is there with the player table but without a first name.
  ASSERT_EQ(game_->memory().addresses.broken.size(), 1u);
  EXPECT_EQ(at<std::uint64_t>(game_->memory().addresses.broken[0]), t.player);
  EXPECT_EQ(at<std::uint64_t>(game_->memory().addresses.broken[0] + 728), 0u);
}

TEST_F(FmsimLayout, ContractAndItsLists) {
  const std::uint64_t p = game_->memory().find("Çağlar", "Yılmaz", "1999-12-31")[0];
  const std::uint64_t c = at<std::uint64_t>(p + 816);
  EXPECT_EQ(c, game_->memory().addresses.contracts[0]);
  EXPECT_EQ(at<std::uint64_t>(c), game_->tables().contract);
  EXPECT_EQ(at<std::uint32_t>(c + 32), 1000u);
  EXPECT_EQ(at<std::uint8_t>(c + 68), 0x2C);  // day 300: low 8 bits ...
  // 300 is 0x12C, so the byte before holds 0x2C and the remaining 1 becomes bit 0 here. The flags
  // 127 shifted up by one give 0xFE, and together they make 0xFF.
  EXPECT_EQ(at<std::uint8_t>(c + 69), 0xFF);  // ... ninth bit, then the other flags
  EXPECT_EQ(at<std::uint16_t>(c + 70), 2024);
  EXPECT_EQ(at<std::uint16_t>(c + 72), 182);  // 30 June of a leap year
  EXPECT_EQ(at<std::uint16_t>(c + 74), 2028);
  // The list is three pointers: begin, end and end of room. Two clauses of 8 bytes each make the
  // 16 checked next.
  const std::uint64_t begin = at<std::uint64_t>(c + 104), end = at<std::uint64_t>(c + 112);
  EXPECT_EQ(end - begin, 16u);
  EXPECT_EQ(at<std::uint64_t>(c + 120), end);  // no spare room
  EXPECT_EQ(at<std::uint32_t>(begin), 1000u);
  EXPECT_EQ(at<std::uint32_t>(begin + 4), 0x00000005u);
  // The second clause names no amount, and that is stored as all ones, not as zero.
  EXPECT_EQ(at<std::uint32_t>(begin + 8), 0xFFFFFFFFu);
  // Type and param share one word: 3 << 16 | 10 is 0x0003000A. The min_release_fee clause above
  // has zero in the upper half, so its word is just 5.
  EXPECT_EQ(at<std::uint32_t>(begin + 12), 0x0003000Au);
  const std::uint64_t wins = at<std::uint64_t>(c + 128);
  // A single win takes 32 bytes, with its id at +20 and its amount at +24.
  EXPECT_EQ(at<std::uint64_t>(c + 136) - wins, 32u);
  EXPECT_EQ(at<std::uint32_t>(wins + 20), 7u);
  EXPECT_EQ(at<std::uint32_t>(wins + 24), 1000u);
  // Awards sit one hop further than the other two lists: the contract points to a holder, and the
  // holder has the begin and end pointers. Two entries of 16 bytes make 32.
  const std::uint64_t holder = at<std::uint64_t>(c + 152);
  const std::uint64_t items = at<std::uint64_t>(holder);
  EXPECT_EQ(at<std::uint64_t>(holder + 8) - items, 32u);
  // The award with "object" false carries a pointer to memory that cannot be read, so it is tested
  // with readable(); at() would crash here. The second entry, 16 bytes on, points to a real
  // object.
  EXPECT_FALSE(readable(at<std::uint64_t>(items), 8));
  EXPECT_EQ(at<std::uint32_t>(items + 8), 255u);
  EXPECT_EQ(at<std::uint64_t>(at<std::uint64_t>(items + 16)), game_->tables().award);
  // Another class's contract, an empty list with spare room, and an empty last name.
  const std::uint64_t ana = game_->memory().find("Ana María", "", "2001-02-03").at(0);
  const std::uint64_t other = at<std::uint64_t>(ana + 816);
  EXPECT_EQ(at<std::uint64_t>(other), game_->tables().contract_base);
  EXPECT_NE(game_->tables().contract_base, game_->tables().contract);
  EXPECT_EQ(at<std::uint64_t>(other + 104), at<std::uint64_t>(other + 112));
  // The list is empty because begin equals end, yet "spare" 1 leaves room for one 8-byte clause
  // behind it.
  EXPECT_EQ(at<std::uint64_t>(other + 120) - at<std::uint64_t>(other + 112), 8u);
  // An empty last name still has both hops and ends in a string of length 0, so a reader must not
  // expect a null pointer.
  EXPECT_EQ(at<std::uint32_t>(at<std::uint64_t>(at<std::uint64_t>(ana + 736))), 0u);
}

TEST_F(FmsimLayout, DateCell) {
  const std::uint64_t cell = game_->date_cell();
  EXPECT_EQ(cell, game_->base() + 0x53597C0);
  EXPECT_EQ(at<std::uint64_t>(cell), 0x0000004040333538ULL);  // marker, default date 2026-09-01
  // 1 September 2026 is day 244: the eight months before it have 243 days.
  EXPECT_EQ(at<std::uint8_t>(cell + 8), 244);
  ASSERT_TRUE(game_->set_date(fmsim::parse_date("2019-12-31")));
  // Day 365 is 0x16D: 0x6D goes in this byte and the ninth bit in bit 0 of the next. The mask
  // leaves the other bits of that byte out of the check.
  EXPECT_EQ(at<std::uint8_t>(cell + 8), 0x6D);
  EXPECT_EQ(at<std::uint8_t>(cell + 9) & 1, 1);
  EXPECT_EQ(at<std::uint16_t>(cell + 10), 2019);
  // 2023 has 365 days, so day 366 is refused.
  EXPECT_FALSE(game_->set_date(fmsim::GameDay{366, 2023}));
  // An absent date clears the cell, including the marker in front of the date.
  ASSERT_TRUE(game_->set_date(std::nullopt));
  EXPECT_EQ(at<std::uint64_t>(cell), 0u);
  ASSERT_TRUE(game_->set_date(fmsim::parse_date("2026-09-01")));
}

TEST_F(FmsimLayout, ModuleIsMappedFromTheFileAndRelocatedWhenMovedAway) {
  // The headers page comes from the file at offset 0, at the base.
  std::ifstream maps("/proc/self/maps");
  bool header_page = false;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(game_->dll_path()) == std::string::npos) continue;
    unsigned long long lo = 0, hi = 0, off = 0;
    char perms[8] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%llx-%llx %4s %llx", &lo, &hi, perms, &off), 4);
    // Only the mapping at file offset 0 is judged: it must start at the base, be exactly one page
    // and be private and read-only.
    if (off == 0) header_page = lo == game_->base() && hi == lo + 0x1000 && std::string(perms) == "r--p";
  }
  EXPECT_TRUE(header_page);
  EXPECT_EQ(at<std::uint16_t>(game_->base()), 0x5A4D);

  // A second game cannot have the preferred base: its absolute pointers are moved with it.
  auto second = fmsim::Game::start(fmsim::world_from_json(test_world()), fmsim::GameOptions{});
  ASSERT_NE(second->base(), game_->base());
  EXPECT_EQ(second->base() % 0x10000, 0u);
  // The eight bytes before a virtual table hold an absolute address. The two values lie at the
  // same distance from their own bases only if the second copy was relocated.
  const std::uint64_t slot1 = at<std::uint64_t>(game_->tables().player - 8);
  const std::uint64_t slot2 = at<std::uint64_t>(second->tables().player - 8);
  EXPECT_EQ(slot1 - game_->base(), slot2 - second->base());
  EXPECT_EQ(second->tables().player - second->base(), game_->tables().player - game_->base());
}

}  // namespace
