// Rows too large for the row writer's local buffer (long texts, long lists, texts that escape to
// six bytes a byte) are written straight into the output: same text as the usual path, also when
// appended after other text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_core/game_link/player_json.hpp"

namespace fm_core {

namespace {

Player small_player() {
  Player p;
  p.addr = 4096;
  p.first_name = "Ann";
  p.last_name = "Lee";
  p.birth = "2001-07-04";
  p.birth_year = 2001;
  p.attrs.assign(47, 255);
  p.club = "Club";
  p.positions.assign(15, 20);
  p.wage = 18446744073709551615ULL;
  p.uid = 9;
  p.origin = Origin::Real;
  return p;
}

}  // namespace

TEST(PlayerJsonLargeRow, LongEscapedTextsGiveTheSameRowAsTheirPieces) {
  Player p = small_player();
  p.first_name = std::string(1000, '\x01') + "é";
  p.club = std::string(3000, '"');
  p.nation = std::string(500, '\xFF');  // invalid UTF-8: one U+FFFD a byte

  std::string want;
  write_player_row(want, small_player());
  const auto replace = [&](std::string_view key, std::string_view old_value,
                           std::string_view new_value) {
    const std::string from = std::string("\"") + std::string(key) + "\":" + std::string(old_value);
    const auto at = want.find(from);
    ASSERT_NE(at, std::string::npos) << key;
    std::string value;
    append_json_string(value, new_value);
    want.replace(at, from.size(), std::string("\"") + std::string(key) + "\":" + value);
  };
  replace("first_name", "\"Ann\"", p.first_name);
  replace("club", "\"Club\"", p.club.value());
  replace("nation", "null", p.nation.value());

  const std::string prefix = "[1,";
  std::string out = prefix;
  write_player_row(out, p);
  EXPECT_GT(out.size(), 4096u);
  EXPECT_EQ(out, prefix + want);
  const auto row = nlohmann::json::parse(want);
  EXPECT_EQ(row["first_name"].get<std::string>(), p.first_name);
  EXPECT_EQ(row["club"].get<std::string>(), p.club.value());
}

TEST(PlayerJsonLargeRow, LongListsAreWrittenWhole) {
  Player p = small_player();
  p.attrs.assign(2000, 199);
  std::string text;
  write_player_row(text, p);
  const auto row = nlohmann::json::parse(text);
  ASSERT_EQ(row["attrs"].size(), 2000u);
  EXPECT_EQ(row["attrs"][1999].get<int>(), 199);
  EXPECT_EQ(row["wage"].get<std::uint64_t>(), 18446744073709551615ULL);
}

}  // namespace fm_core
