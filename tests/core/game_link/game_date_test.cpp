// The date cell of the supported build and the regen threshold with the origin rule.
#include <gtest/gtest.h>

#include <array>

#include "core/game_link/player_image.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/process.hpp"
#include "support/pe_builder.hpp"

namespace fm_core {
using test_image::FakeMemory;

namespace {

// Builds fake game memory with a marker and a four-byte date cell, and checks that a date comes
// back only when the marker, the calendar and the build text are all right. A second group covers
// the regen threshold, the upper end of the widest gap between sorted high ids, which splits
// players into real and regen. The last test runs the whole path over a scripted process, from the
// version resource of a module file to the date answer.
constexpr std::uint64_t kBase = 0x1'4000'0000;

FakeMemory with_cell(std::array<std::uint8_t, 4> value,
                     std::uint64_t marker = date_cell::kMarkerValue) {
  FakeMemory mem;
  mem.map(kBase + date_cell::kMarker, 16);
  mem.put<std::uint64_t>(kBase + date_cell::kMarker, marker);
  mem.write(kBase + date_cell::kValue, std::as_bytes(std::span(value)));
  return mem;
}

}  // namespace

TEST(GameDate, DateCell) {
  struct Case {
    const char* what;
    std::array<std::uint8_t, 4> bytes;
    std::uint64_t marker;
    std::optional<std::string> want;
  };
  // The first two bytes hold the day of the year and the last two the year, low byte first: 0x016D
  // is 365 and 0x07E3 is 2019. Of the second byte only bit 0 counts, so 6D FE is day 0x6D = 109,
  // the 19th of April. A day the year does not have, such as 0 or 366 in 2019, gives no date.
  const Case cases[] = {
      {"day 365 of 2019", {0x6D, 0x01, 0xE3, 0x07}, date_cell::kMarkerValue, "2019-12-31"},
      {"only bit 0 of the second byte", {0x6D, 0xFE, 0xE3, 0x07}, date_cell::kMarkerValue,
       "2019-04-19"},
      {"day 366 of a leap year", {0x6E, 0x01, 0xE8, 0x07}, date_cell::kMarkerValue, "2024-12-31"},
      {"day 0", {0x00, 0x00, 0xE3, 0x07}, date_cell::kMarkerValue, std::nullopt},
      {"year 1899", {0x01, 0x00, 0x6B, 0x07}, date_cell::kMarkerValue, std::nullopt},
      {"day 366 of 2019", {0x6E, 0x01, 0xE3, 0x07}, date_cell::kMarkerValue, std::nullopt},
      {"wrong marker", {0x6D, 0x01, 0xE3, 0x07}, date_cell::kMarkerValue + 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const FakeMemory mem = with_cell(c.bytes, c.marker);
    EXPECT_EQ(read_game_date(mem, kBase), c.want) << c.what;
  }
  EXPECT_EQ(read_game_date(FakeMemory(), kBase), std::nullopt);
  // Adding the cell's offset to a base this close to the top would wrap around; the answer must be
  // no date, not a read at a low address.
  EXPECT_EQ(read_game_date(FakeMemory(), ~0ULL - 0x100), std::nullopt);
}

TEST(GameDate, OnlyTheSupportedBuildReadsTheCell) {
  const FakeMemory mem = with_cell({0x6D, 0x01, 0xE3, 0x07});
  const GameDate read{"2019-12-31", "memory"};
  const GameDate none{std::nullopt, "none"};
  EXPECT_EQ(game_date_of(mem, kBase, std::string(SUPPORTED_BUILD)), read);
  EXPECT_EQ(game_date_of(mem, kBase, std::string("27.0.2+2500000")), none);
  // The build is compared as exact text, so a trailing blank makes it a different build.
  // SourceAttachesReadsAndAnswers gets by with blanks because they are trimmed on the way from the
  // file.
  EXPECT_EQ(game_date_of(mem, kBase, std::string("27.0.1+2494687 ")), none);
  EXPECT_EQ(game_date_of(mem, kBase, std::nullopt), none);
  // Cleared here so that the count covers only the next call: an unsupported build is turned down
  // without a single read.
  mem.reads = 0;
  (void)game_date_of(mem, kBase, std::string("26.0.0"));
  EXPECT_EQ(mem.reads, 0u);
  EXPECT_EQ(game_date_of(with_cell({0, 0, 0xE3, 0x07}), kBase, std::string(SUPPORTED_BUILD)),
            none);
}

TEST(RegenThreshold, Table) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> ids;
    std::optional<std::uint32_t> want;
  };
  // The gaps in the first row are 500,000 and 2,500,000, so the id after the second gap wins. A
  // gap of exactly 1,000,000 is enough, as in the tie row; 999,999 is not. In the unordered row,
  // sorting and dropping repeats leaves gaps of 1, 1,999,999,999 and 294,967,295, which makes
  // 4,000,000,000 the threshold.
  const Case cases[] = {
      {"largest gap wins", {2'000'000'000, 2'000'500'000, 2'003'000'000}, 2'003'000'000},
      {"tie: the later pair", {2'000'000'000, 2'001'000'000, 2'002'000'000}, 2'002'000'000},
      {"gap below the minimum", {2'000'000'000, 2'000'999'999}, std::nullopt},
      {"one distinct id", {2'100'000'000, 2'100'000'000, 5}, std::nullopt},
      {"ids below the floor do not count", {1'000, 1'999'999'999, 2'000'000'000}, std::nullopt},
      {"order and repeats do not matter",
       {4'000'000'000, 2'000'000'000, 4'000'000'000, 2'000'000'001, 4'294'967'295},
       4'000'000'000},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(regen_threshold(c.ids), c.want) << c.what;
}

TEST(RegenThreshold, OriginRule) {
  const std::optional<std::uint32_t> t = 2'003'000'000;
  EXPECT_EQ(origin_for(std::nullopt, t), Origin::Undetermined);
  EXPECT_EQ(origin_for(1'999'999'999, 1'000), Origin::Real);  // below the floor, whatever the threshold
  EXPECT_EQ(origin_for(2'002'999'999, t), Origin::Real);
  EXPECT_EQ(origin_for(2'003'000'000, t), Origin::Regen);
  // Without a threshold a known id counts as real; Undetermined is kept for a missing id.
  EXPECT_EQ(origin_for(4'000'000'000, std::nullopt), Origin::Real);
}

TEST(RegenThreshold, ApplyStoresAndMarks) {
  // REGEN_THRESHOLD outlives this test, so the old value is put back at the end. The checks in
  // between are EXPECTs, which do not return early and skip that.
  const std::uint32_t saved = REGEN_THRESHOLD.load();
  std::vector<Player> rows(4);
  rows[0].uid = 2'000'000'000;
  rows[1].uid = 2'000'500'000;
  rows[2].uid = 2'003'000'000;
  EXPECT_EQ(apply_regen_threshold(rows), 2'003'000'000u);
  EXPECT_EQ(current_regen_threshold(), 2'003'000'000u);
  EXPECT_EQ(rows[0].origin, Origin::Real);
  EXPECT_EQ(rows[1].origin, Origin::Real);
  EXPECT_EQ(rows[2].origin, Origin::Regen);
  EXPECT_EQ(rows[3].origin, Origin::Undetermined);

  std::vector<Player> none;
  EXPECT_EQ(apply_regen_threshold(none), std::nullopt);
  // An empty list resets the stored threshold instead of leaving the earlier one in place.
  EXPECT_EQ(REGEN_THRESHOLD.load(), kRegenUnset);
  REGEN_THRESHOLD.store(saved);
}

TEST(GameDate, SourceAttachesReadsAndAnswers) {
  // A module file with the player class and a version resource of the given product text.
  const auto module_file = [](std::u16string product) {
    test_pe::PeBuilder pe;
    pe.add_section(".rdata", 0x1000, 0x400);
    pe.add_section(".data", 0x2000, 0x200);
    test_pe::add_rtti_class(pe, 1, 0x40, 0, 0x100, 0x200, "ACTUAL_PLAYER@db");
    test_pe::VersionSpec version;
    version.product = std::move(product);
    const auto rsrc = test_pe::version_resource_section(0x3000, test_pe::version_block(version));
    pe.sections.push_back({".rsrc", 0x3000, rsrc});
    pe.resource_rva = 0x3000;
    pe.resource_size = static_cast<std::uint32_t>(rsrc.size());
    return test_pe::write_temp_file("game_date_plugin.dll", pe.build());
  };
  // Returns the process by reference so that a caller can still change its memory, as the broken
  // case does with the marker.
  const auto game = [&](ScriptedBackend& backend, std::u16string product) -> ScriptedProcess& {
    ScriptedProcess& p = backend.add_process(12, "fm.exe");
    p.modules = {{"game_plugin.dll", module_file(std::move(product)), kBase, 0x6000000}};
    p.regions = {{kBase, 0x1000, RegionState::kCommit, protection::kReadOnly},
                 {kBase + 0x5359000, 0x1000, RegionState::kCommit, protection::kReadWrite}};
    p.poke_u64(kBase + date_cell::kMarker, date_cell::kMarkerValue);
    const std::array<std::uint8_t, 4> cell{0x6D, 0x01, 0xE3, 0x07};
    p.poke(kBase + date_cell::kValue, std::as_bytes(std::span(cell)));
    return p;
  };

  ScriptedBackend none;
  // Having no game process is an error, whereas another build or a wrong marker is a normal answer
  // without a date.
  EXPECT_EQ(game_date_source(none).error().code, "not_connected");

  ScriptedBackend supported;
  game(supported, u" 27.0.1+2494687 ");
  const auto read = game_date_source(supported);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, (GameDate{"2019-12-31", "memory"}));

  ScriptedBackend other;
  game(other, u"27.0.2+1");
  EXPECT_EQ(*game_date_source(other), (GameDate{std::nullopt, "none"}));

  ScriptedBackend broken;
  game(broken, u"27.0.1+2494687").poke_u64(kBase + date_cell::kMarker, 0);
  EXPECT_EQ(*game_date_source(broken), (GameDate{std::nullopt, "none"}));
}

}  // namespace fm_core
