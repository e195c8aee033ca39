// fmsim_world_test.cpp — the simulator's world file and generator: bad files are rejected with a
// message that names the place, a world survives a write and re-read unchanged, and generated
// worlds are deterministic and shaped like the game's (abilities drive attributes, names are
// not all ASCII, identities repeat on purpose, regens carry high ids).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "world_gen.hpp"
#include "world_json.hpp"

namespace {

using nlohmann::json;

// Hands the world reader broken JSON documents and checks the text of the WorldError that comes
// back, then reads good ones and looks at the parsed World. The helpers build on one minimal valid
// player, so a case shows only the key it sets. Later tests send generated worlds through the
// writer and the reader and compare the JSON, or gather counts and means over 5000 generated
// players.
json minimal_player() { return json{{"first_name", "Ana María"}, {"last_name", "López"}, {"birth", "2001-02-03"}}; }

json world_with(const json& player) { return json{{"players", json::array({player})}}; }

// Returns the reader's message, or an empty string when the document is accepted. An accepted
// document therefore fails the table test, because the expected text cannot be found in an empty
// string. Exceptions other than WorldError pass through.
std::string error_of(const json& doc) {
  try {
    fmsim::world_from_json(doc);
  } catch (const fmsim::WorldError& e) {
    return e.what();
  }
  return "";
}

TEST(FmsimWorld, BadWorldsNameThePlace) {
  auto with = [](const char* key, json value) {
    json p = minimal_player();
    p[key] = std::move(value);
    return world_with(p);
  };
  auto contract = [](json c) {
    json p = minimal_player();
    p["contract"] = std::move(c);
    return world_with(p);
  };
  struct Case {
    json doc;
    std::string expected;
  };
  // Several values sit just past the limits the messages quote: 256 for 0..255, 52 for 0..51, 128
  // for 0..127, and a patch at offset 990 whose three bytes end at 993, past 992. A clause of type
  // 0 without an amount is refused here, while type 3 without one is accepted in
  // DefaultsAndExplicitFields.
  const Case cases[] = {
      {json::array(), "world: expected an object"},
      {json{{"playerz", json::array()}}, "world: unknown key \"playerz\""},
      {json{{"players", json::object()}}, "players: expected an array"},
      {world_with(json{{"birth", "2001-02-03"}}), "players[0]: a player needs \"first_name\""},
      {with("birth", "2001-02-30"), "players[0].birth: expected a date"},
      {with("birth", 20010203), "players[0].birth: expected a date"},
      {with("ca", 256), "players[0].ca: expected a whole number 0..255, got 256"},
      {with("ca", -1), "players[0].ca: expected a whole number 0..255"},
      {with("ca", 1.5), "players[0].ca: expected a whole number"},
      {with("attrs", json{{"crosing", 10}}), "players[0].attrs: unknown name \"crosing\""},
      {with("attrs", json{{"crossing", 52}}), "players[0].attrs.crossing: expected a whole number 0..51"},
      {with("positions", json::array({1, 2})), "players[0].positions: expected 15 values"},
      {with("first_name", json{{"hex", "zz"}}), "players[0].first_name.hex: not a hex text"},
      {with("raw", json::array({json{{"offset", 990}, {"hex", "000000"}}})), "players[0].raw[0]: runs past the object's 992 bytes"},
      {with("club", ""), "players[0].club: expected a name or null"},
      {contract(json{{"end", "2028-06-30"}}), "players[0].contract: a contract needs \"start\" and \"end\""},
      {contract(json{{"start", "2024-07-01"}, {"end", "2028-06-30"}, {"clauses", json::array({json{{"type", 0}}})}}),
       "players[0].contract.clauses[0]: a money clause needs \"amount\""},
      {contract(json{{"start", "2024-07-01"}, {"end", "2028-06-30"}, {"clauses", json::array({json{{"kind", "min_release"}}})}}),
       "players[0].contract.clauses[0].kind: unknown clause key \"min_release\""},
      {contract(json{{"start", "2024-07-01"}, {"end", "2028-06-30"}, {"clauses", json::array({json{{"kind", "goal_bonus"}, {"type", 33}, {"amount", 1}}})}}),
       "players[0].contract.clauses[0]: give exactly one of \"type\" and \"kind\""},
      {contract(json{{"start", "2024-07-01"}, {"end", "2028-06-30"}, {"start_flags", 128}}), "players[0].contract.start_flags: expected a whole number 0..127"},
      {json{{"my_club", "Nowhere FC"}}, "my_club: no club named \"Nowhere FC\""},
      {json{{"nations", json::array({json{{"name", "A"}, {"code", "AAA"}}, json{{"name", "B"}, {"code", "AAA"}}})}}, "nations: code \"AAA\" listed twice"},
      {json{{"decoys", json{{"stray", "many"}}}}, "decoys.stray: expected a whole number"},
      {json{{"build", 27}}, "build: expected a version text or null"},
  };
  for (const Case& c : cases) {
    std::string err = error_of(c.doc);
    // A substring match, so an entry may give just part of the message.
    EXPECT_NE(err.find(c.expected), std::string::npos) << "doc " << c.doc.dump() << "\n got: " << err;
  }
}

TEST(FmsimWorld, FileErrorsNameTheFile) {
  const std::string path = ::testing::TempDir() + "fmsim_bad_world.json";
  {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // load_world opens the file.
    std::ofstream(path) << "{\"players\": [";
  }
  try {
    fmsim::load_world(path);
    FAIL() << "accepted a truncated file";
  } catch (const fmsim::WorldError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ": not valid JSON"), std::string::npos) << e.what();
  }
  EXPECT_THROW(fmsim::load_world(path + ".missing"), fmsim::WorldError);
}

TEST(FmsimWorld, DefaultsAndExplicitFields) {
  json p = minimal_player();
  p["attrs"] = {{"crossing", 17}};
  p["hidden"] = {{"versatility", 3}};
  p["personality"] = {{"controversy", 200}};
  p["positions"] = {{"ST", 20}};
  p["club"] = "Tallowick Town";
  p["nation"] = "ESP";
  // The start is given as day of the year and year, the end as ISO text; the reader takes both
  // forms. start_flags is at its maximum of 127, and the later check on start shows that the flags
  // do not leak into the day.
  p["contract"] = {{"start", {{"day", 300}, {"year", 2024}}},
                   {"start_flags", 127},
                   {"end", "2028-06-30"},
                   {"wage_raw", 1000},
                   {"clauses", json::array({json{{"kind", "min_release_fee"}, {"amount", 1000}, {"param", 5}}, json{{"type", 3}, {"param", 10}}})},
                   {"spare", 2}};
  fmsim::World w = fmsim::world_from_json(json{{"players", json::array({p})}, {"my_club", "Tallowick Town"}});
  ASSERT_EQ(w.players.size(), 1u);
  const fmsim::Player& pl = w.players[0];
  EXPECT_EQ(pl.attr_bytes[0], 85);   // crossing, display x 5
  EXPECT_EQ(pl.attr_bytes[1], 50);   // default display 10
  EXPECT_EQ(pl.attr_bytes[49], 15);  // versatility
  // Personality values are stored as given, without the factor of 5 that attributes get: 200 stays
  // 200, while a crossing of 17 becomes 85.
  EXPECT_EQ(pl.personality[7], 200);
  EXPECT_EQ(pl.positions[12], 20);
  EXPECT_EQ(pl.positions[0], 1);
  EXPECT_EQ(pl.uid, 1000000u);
  ASSERT_TRUE(pl.contract);
  EXPECT_EQ(pl.contract->start, (fmsim::GameDay{300, 2024}));
  EXPECT_EQ(pl.contract->clauses[0].type, 0);
  // Type 3 was given without an amount, so the reader stores the kNoAmount marker instead of
  // rejecting the clause.
  EXPECT_EQ(pl.contract->clauses[1].amount, fmsim::kNoAmount);
  EXPECT_EQ(pl.contract->spare_items, 2u);
  // Clubs and nations that players name are added.
  ASSERT_EQ(w.clubs.size(), 1u);
  // The document has no clubs key, so my_club resolves against a club gathered from a player, and
  // the name used twice is listed once.
  EXPECT_EQ(w.clubs[0].name, "Tallowick Town");
  ASSERT_EQ(w.nations.size(), 1u);
  EXPECT_EQ(w.build, std::optional<std::string>("27.0.1+2494687"));
}

TEST(FmsimWorld, WriteAndReadBackIsLossless) {
  fmsim::World w = fmsim::generate_world(300, 7);
  // Odd values the generator never makes: bytes off the x5 grid, bad bytes in a name, raw dates.
  w.players[0].attr_bytes[3] = 63;
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, so the name is not valid JSON
  // text and has to travel in another form, such as the hex object the reader knows.
  w.players[1].first_name = std::string("\xC3\x28", 2);
  w.players[2].birth = fmsim::GameDay{0, 1800};
  w.players[3].patches.push_back(fmsim::BytePatch{612, {0xC9}});
  // An empty build has to be written out as such: a missing key would be read back as the default
  // build, and the two documents would differ.
  w.build.reset();
  w.game_date.reset();
  json once = fmsim::world_to_json(w);
  json twice = fmsim::world_to_json(fmsim::world_from_json(once));
  EXPECT_EQ(once, twice);
}

TEST(FmsimWorld, GeneratedWorldsAreDeterministicAndPlausible) {
  EXPECT_EQ(fmsim::world_to_json(fmsim::generate_world(500, 3)), fmsim::world_to_json(fmsim::generate_world(500, 3)));
  EXPECT_NE(fmsim::world_to_json(fmsim::generate_world(500, 3)), fmsim::world_to_json(fmsim::generate_world(500, 4)));

  fmsim::World w = fmsim::generate_world(5000, 11);
  ASSERT_EQ(w.players.size(), 5000u);
  std::set<std::string> identities;
  int duplicates = 0, non_ascii = 0, blanks = 0, regens = 0, with_contract = 0, with_clauses = 0;
  double strong_sum = 0, weak_sum = 0;
  int strong_n = 0, weak_n = 0;
  for (const fmsim::Player& p : w.players) {
    ASSERT_TRUE(p.first_name && fmsim::format_date(p.birth));
    // insert().second is false when the same names and birth date were seen before, so the repeats
    // are counted and the first holder is not.
    if (!identities.insert(*p.first_name + "|" + *p.last_name + "|" + *fmsim::format_date(p.birth)).second) ++duplicates;
    std::string both = *p.first_name + *p.last_name;
    // char may be signed; without the cast, bytes from 0x80 up could compare as negative and never
    // be counted.
    non_ascii += std::any_of(both.begin(), both.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    blanks += both.find(' ') != std::string::npos;
    regens += p.uid >= fmsim::kGeneratedRegenIdBase;
    EXPECT_LE(p.ca, p.pa);
    double mean = 0;
    // Dividing by 5 turns the stored byte back into its display value, 85 into 17.
    for (const auto& a : fmsim::kAttributeNames) mean += p.attr_bytes[a.index] / 5.0;
    mean /= 47;
    if (p.ca >= 150) strong_sum += mean, ++strong_n;
    if (p.ca <= 70) weak_sum += mean, ++weak_n;
    if (p.contract) {
      ++with_contract;
      with_clauses += !p.contract->clauses.empty();
      EXPECT_TRUE(fmsim::format_date(p.contract->start) && fmsim::format_date(p.contract->end));
    }
  }
  EXPECT_GE(duplicates, 1);
  EXPECT_GT(non_ascii, 500);
  EXPECT_GT(blanks, 50);
  EXPECT_GT(regens, 50);
  EXPECT_GT(with_contract, 4000);
  EXPECT_GT(with_clauses, 2000);
  // These two must stop the test and not just report, since the divisions below need counts above
  // zero.
  ASSERT_GT(strong_n, 10);
  ASSERT_GT(weak_n, 10);
  EXPECT_GT(strong_sum / strong_n, weak_sum / weak_n + 3);  // ability drives the attributes
  EXPECT_EQ(w.my_clubs.size(), 1u);
  EXPECT_GE(w.broken_players.size(), 5u);
}

}  // namespace
