// The player row's exact text (key order, nulls, escaping), the list member and the attributes
// answer; the text is also read back by the JSON library to prove it is valid JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_core/game_link/player_json.hpp"
#include "fm_core/common/utf8.hpp"

namespace fm_core {

namespace {

// Sets the row's fields to values that are easy to tell apart in the text, so a swapped or dropped
// field breaks the exact comparison. Some sit at edges: addr is the largest 64-bit value, whose
// digits would change if it passed through a signed or floating type, and both names need care
// with UTF-8 or escaping.
Player full_player() {
  Player p;
  p.addr = 18446744073709551615ULL;
  p.first_name = "Zoë";
  p.last_name = "O\"Brien\\Jr";
  p.birth = "2001-07-04";
  p.birth_year = 2001;
  // The values run 0 to 20 twice and then 0 to 4: index 20 gives 20, index 21 gives 0 again, and
  // the last, index 46, gives 4.
  for (std::size_t i = 0; i < 47; ++i) p.attrs.push_back(static_cast<std::uint8_t>(i % 21));
  p.club = "Tallowick FC";
  p.nation = "Éire";
  p.nation_code = "IRL";
  p.positions = {1, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 9};
  p.ca = 143;
  // A present zero must come out as 0; null is kept for a value that is not set.
  p.pa = 0;
  p.contract_end = "2029-06-30";
  p.contract_start = "2025-07-01";
  p.wage = 60460;
  p.release_fee = 1163;
  p.reputation = 10000;
  p.est_value = 12345678;
  p.hidden = {1, 2, 3, 4, 5, 6, 7};
  p.personality = {11, 12, 13, 14, 15, 16, 17, 0};
  // Above the signed 32-bit range, so a signed conversion would show as a negative number.
  p.uid = 4294967294u;
  p.club_uid = 77;
  p.origin = Origin::Regen;
  return p;
}

// write_player_row appends to its output, so the string starts empty to hold one row and nothing
// else.
std::string row_text(const Player& p) {
  std::string out;
  write_player_row(out, p);
  return out;
}

}  // namespace

TEST(PlayerJson, ExactRowText) {
  const std::string want =
      R"({"addr":18446744073709551615,"first_name":"Zoë","last_name":"O\"Brien\\Jr",)"
      R"("birth":"2001-07-04","birth_year":2001,)"
      R"("attrs":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,0,1,2,3,4,5,6,7,8,9,10,)"
      R"(11,12,13,14,15,16,17,18,19,20,0,1,2,3,4],)"
      R"("club":"Tallowick FC","nation":"Éire","nation_code":"IRL",)"
      R"("positions":[1,0,0,20,0,0,0,0,0,0,0,0,5,0,9],"ca":143,"pa":0,)"
      R"("contract_end":"2029-06-30","contract_start":"2025-07-01","wage":60460,)"
      R"("release_fee":1163,"reputation":10000,"est_value":12345678,)"
      R"("hidden":{"left_foot":1,"right_foot":2,"dirtiness":3,"consistency":4,)"
      R"("important_matches":5,"injury_proneness":6,"versatility":7},)"
      R"("personality":{"adaptability":11,"ambition":12,"loyalty":13,"pressure":14,)"
      R"("professionalism":15,"sportsmanship":16,"temperament":17,"controversy":0},)"
      R"("uid":4294967294,"club_uid":77,"origin":"regen"})";
  EXPECT_EQ(row_text(full_player()), want);
  // Checks the expected text itself, so a slip made in both the literal and the writer cannot pass
  // as a valid row.
  EXPECT_TRUE(nlohmann::json::accept(want));
}

TEST(PlayerJson, AbsentValuesAreNull) {
  Player p;
  p.first_name = "A";
  p.birth = "2000-01-01";
  p.birth_year = 2000;
  p.attrs.assign(47, 1);
  // ordered_json keeps keys in the order they were parsed; the plain json type sorts them, which
  // would make the key order check below meaningless.
  const auto row = nlohmann::ordered_json::parse(row_text(p));
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  const std::vector<std::string> want_keys{
      "addr",       "first_name",   "last_name", "birth",          "birth_year",  "attrs",
      "club",       "nation",       "nation_code", "positions",    "ca",          "pa",
      "contract_end", "contract_start", "wage",  "release_fee",    "reputation",  "est_value",
      "hidden",     "personality",  "uid",       "club_uid",       "origin"};
  EXPECT_EQ(keys, want_keys);
  for (const char* key : {"club", "nation", "nation_code", "ca", "pa", "contract_end",
                          "contract_start", "wage", "release_fee", "reputation", "est_value",
                          "uid", "club_uid", "origin"})
    EXPECT_TRUE(row[key].is_null()) << key;
  // Not every unset member becomes null: an empty positions list is written as [] and an empty
  // last name as "".
  EXPECT_EQ(row["positions"], nlohmann::ordered_json::array());
  EXPECT_EQ(row["attrs"].size(), 47u);
  EXPECT_EQ(row["last_name"], "");
}

TEST(PlayerJson, OriginField) {
  struct Case {
    Origin origin;
    const char* text;
  };
  // Only Undetermined gives null. A value outside the named ones, here 9, is written as "real".
  const Case cases[] = {{Origin::Real, R"({"origin":"real"})"},
                        {Origin::Regen, R"({"origin":"regen"})"},
                        {Origin::Undetermined, R"({"origin":null})"},
                        {static_cast<Origin>(9), R"({"origin":"real"})"}};
  for (const Case& c : cases) {
    std::string out;
    JsonObjectWriter w(out);
    write_origin_field(w, c.origin);
    w.close();
    EXPECT_EQ(out, c.text);
  }
}

TEST(PlayerJson, StringEscapes) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\""},
      {"bad\xFFz", "\"bad\xEF\xBF\xBDz\""},          // invalid byte
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},  // truncated sequence
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
    // Where the input was valid, the JSON library reads back the same text.
    const auto back = nlohmann::json::parse(out);
    // Repaired texts no longer equal their input, so they are left out of the read-back. They are
    // recognised by an FF byte or by starting with "cut"; a new invalid case with neither would
    // fail here.
    if (c.text.find('\xFF') == std::string::npos && c.text.rfind("cut", 0) != 0) {
      EXPECT_EQ(back.get<std::string>(), c.text);
    }
  }
}

TEST(PlayerJson, StringsMatchTheJsonLibrary) {
  // Every ASCII byte and a few multi-byte characters, against the library's own writer.
  const char* extra[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF"};
  std::string all;
  // The counter is an int because a signed char cannot reach 0x80, and the loop would not end.
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  for (const char* e : extra) all += e;
  for (std::size_t i = 0; i < all.size(); i += 5) {
    const std::string piece = all.substr(i, 9);
    // The library's dump() throws on invalid UTF-8 by default, so such a piece must be dropped
    // before the comparison.
    if (!is_valid_utf8(piece)) continue;  // the piece cuts a character
    std::string out;
    append_json_string(out, piece);
    EXPECT_EQ(out, nlohmann::json(piece).dump());
  }
}

TEST(PlayerJson, PlayerListMember) {
  std::string out;
  JsonObjectWriter w(out);
  // key() gives back the output to append to, and what is added goes in raw: "2" becomes the
  // number 2, without quotes.
  w.key("total") += "2";
  write_player_list(w, "rows", std::vector<Player>{});
  w.close();
  EXPECT_EQ(out, R"({"total":2,"rows":[]})");

  std::string first;
  JsonObjectWriter w2(first);
  const std::vector<Player> two{full_player(), full_player()};
  write_player_list(w2, "players", two);
  w2.close();
  // Each list element must be the same text as a row written alone, with one comma between rows
  // and none after the last.
  EXPECT_EQ(first, "{\"players\":[" + row_text(two[0]) + "," + row_text(two[1]) + "]}");
  EXPECT_EQ(nlohmann::json::parse(first)["players"].size(), 2u);
}

TEST(PlayerJson, AttributesAnswer) {
  const auto names = nlohmann::json::parse(attributes_answer());
  ASSERT_EQ(names.size(), 47u);
  // These fixed names pin positions in the table. The loop below compares the answer with the
  // table itself, so it alone would still pass if the table were reordered.
  EXPECT_EQ(names[0], "crossing");
  EXPECT_EQ(names[24], "flair");
  EXPECT_EQ(names[46], "concentration");
  for (std::size_t i = 0; i < 47; ++i) EXPECT_EQ(names[i], ATTRIBUTE_TABLE[i].name);
}

}  // namespace fm_core
