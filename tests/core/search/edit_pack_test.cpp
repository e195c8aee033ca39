// Edit-pack import: a pack written by the export, edited and read back gives exact staged edits
// and report; every malformed text gets its one error in the documented order; the size and
// item limits hold at their boundaries; each value gets exactly one outcome.
#include "fm_core/search/edit_pack.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_core/search/export.hpp"

namespace fm_core {
namespace {

using Json = nlohmann::json;

// Builds a player with all kAttributeCount attributes at 10 and leaves ca and pa untouched, so a
// test sets just the values it cares about. The birth must start with the year in digits, since
// std::stoi throws on text that does not begin with a number.
Player born_player(std::string first, std::string last, std::string birth) {
  Player p;
  p.first_name = std::move(first);
  p.last_name = std::move(last);
  p.birth = std::move(birth);
  // The year comes from p.birth because the parameter was moved from two lines above. "2001-02-03"
  // gives "2001" and so 2001.
  p.birth_year = static_cast<std::uint16_t>(std::stoi(p.birth.substr(0, 4)));
  p.attrs.assign(kAttributeCount, 10);
  return p;
}

// The player with both abilities known. Her crossing of 12 stands apart from the 10 the other
// attributes hold, so a mixed-up attribute index would show in the expected values.
Player ada() {
  Player p = born_player("Ada", "Berg", "2001-02-03");
  p.attrs[0] = 12;  // crossing
  p.hidden.left_foot = 15;
  p.personality.ambition = 14;
  p.ca = 150;
  p.pa = 170;
  return p;
}

// ca stays unset here, which is what makes an imported ca "unavailable" for this player. A
// controversy of 5 leaves room for a real change down to 0.
Player bo() {
  Player p = born_player("Bo", "Lind", "1998-04-05");
  p.hidden.left_foot = 8;
  p.personality.ambition = 9;
  p.personality.controversy = 5;
  p.pa = 160;
  return p;
}

// Folds the result into one string for the tables below. "ok" means just that the pack as a whole
// was accepted: rejected values and unmatched entries land in the report and do not turn it into
// an error.
std::string error_of(std::span<const Player> players, std::string_view text) {
  auto imported = import_edit_pack(players, text);
  return imported ? "ok" : imported.error().text();
}

// Wraps a players value in a correct header, so a test using it can fail on the entries or the
// size but not on format or version. Header faults are written as raw text instead.
std::string pack(const Json& players_value) {
  return Json{{"format", "ploverstack/edit-pack"}, {"version", 1}, {"players", players_value}}
      .dump();
}

// The entries carry 13 values: 6 for Ada and 7 for Bo. They split into 3 staged, 7 unchanged and 3
// rejected. A staged value gets no report item, so the items are the 7 and the 3 plus one for Zed,
// who is not loaded.
TEST(EditPackImport, ExportedEditedAndImportedGivesExactStagedEditsAndReport) {
  const std::vector<Player> players = {ada(), bo()};
  const std::vector<std::string> columns = {"ca", "pa", "crossing", "left_foot", "ambition",
                                            "controversy", "team"};
  Json edited = Json::parse(edit_pack_text(players, columns));
  // These references point into the players array. Appending to that array can move its elements,
  // so the extra entry is pushed after the last use of both.
  Json& a = edited["players"][0];  // name order: Berg, then Lind
  Json& b = edited["players"][1];
  ASSERT_EQ(a["first_name"], "Ada");
  a["attrs"]["crossing"] = 15;
  a["ca"] = 160;
  // Attribute names match by exact case, so this is an unknown name beside the real "finishing".
  // Json objects keep their keys sorted with capitals first, which puts it ahead of "crossing" in
  // the expected report.
  b["attrs"]["Finishing"] = 12;
  // The same 0 has two outcomes: it is below the range of ambition, but allowed for controversy,
  // where it replaces 5 and is staged.
  b["personality"]["ambition"] = 0;
  b["personality"]["controversy"] = 0;
  b["ca"] = 150;  // Bo's ability was never read
  edited["players"].push_back({{"first_name", "Zed"}, {"last_name", "Zed"}, {"birth", "2000-01-01"}});

  // The indented form shows that layout does not matter to the import, as a pack edited by hand
  // may be spaced differently from the exported one.
  auto imported = import_edit_pack(players, edited.dump(2));
  ASSERT_TRUE(imported) << imported.error().text();
  // Compared as text, so key order and nulls count too. An attribute or personality edit carries
  // its new value in "display" and leaves "value" and "expected_old" null. A ca edit does the
  // reverse: "display" is 0, "value" is 160 and "expected_old" is 150, the same number as
  // "before".
  EXPECT_EQ(pack_import_json(*imported),
            R"({"staged":[)"
            R"({"edit":{"first_name":"Ada","last_name":"Berg","birth":"2001-02-03","attr":"crossing","display":15,"kind":"attr","value":null,"expected_old":null},"before":12},)"
            R"({"edit":{"first_name":"Ada","last_name":"Berg","birth":"2001-02-03","attr":"","display":0,"kind":"ca","value":160,"expected_old":150},"before":150},)"
            R"({"edit":{"first_name":"Bo","last_name":"Lind","birth":"1998-04-05","attr":"controversy","display":0,"kind":"personality","value":null,"expected_old":null},"before":5}],)"
            R"("report":{"matched":2,"not_found":1,"ambiguous":0,"staged":3,"unchanged":7,"rejected":3,"items":[)"
            R"({"first_name":"Ada","last_name":"Berg","birth":"2001-02-03","field":"hidden.left_foot","reason":"unchanged"},)"
            R"({"first_name":"Ada","last_name":"Berg","birth":"2001-02-03","field":"personality.ambition","reason":"unchanged"},)"
            R"({"first_name":"Ada","last_name":"Berg","birth":"2001-02-03","field":"personality.controversy","reason":"unchanged"},)"
            R"({"first_name":"Ada","last_name":"Berg","birth":"2001-02-03","field":"pa","reason":"unchanged"},)"
            R"({"first_name":"Bo","last_name":"Lind","birth":"1998-04-05","field":"attrs.Finishing","reason":"unknown_attr"},)"
            R"({"first_name":"Bo","last_name":"Lind","birth":"1998-04-05","field":"attrs.crossing","reason":"unchanged"},)"
            R"({"first_name":"Bo","last_name":"Lind","birth":"1998-04-05","field":"hidden.left_foot","reason":"unchanged"},)"
            R"({"first_name":"Bo","last_name":"Lind","birth":"1998-04-05","field":"personality.ambition","reason":"out_of_range"},)"
            R"({"first_name":"Bo","last_name":"Lind","birth":"1998-04-05","field":"ca","reason":"unavailable"},)"
            R"({"first_name":"Bo","last_name":"Lind","birth":"1998-04-05","field":"pa","reason":"unchanged"},)"
            R"({"first_name":"Zed","last_name":"Zed","birth":"2000-01-01","reason":"not_found"}]}})");
}

// With no columns asked for, the entries hold identities without values to compare. Both players
// still match, but the items stay empty, because even an unchanged value would have added one.
TEST(EditPackImport, UnchangedPackStagesNothing) {
  const std::vector<Player> players = {ada(), bo()};
  auto imported = import_edit_pack(players, edit_pack_text(players, {}));
  ASSERT_TRUE(imported);
  EXPECT_TRUE(imported->staged.empty());
  EXPECT_EQ(imported->report.matched, 2u);
  EXPECT_TRUE(imported->report.items.empty());

  // An empty players list is a valid pack, and its report still writes each count as 0 and "items"
  // as an empty array.
  imported = import_edit_pack(players, pack(Json::array()));
  ASSERT_TRUE(imported);
  EXPECT_EQ(pack_import_json(*imported),
            R"({"staged":[],"report":{"matched":0,"not_found":0,"ambiguous":0,"staged":0,)"
            R"("unchanged":0,"rejected":0,"items":[]}})");
}

// Rows follow the order of the checks: JSON syntax, top-level type, format and version, unknown
// top-level keys, players, then the entries. Several rows hold two faults to fix which one wins.
// With "note" and "alpha" both unknown, the alphabetically first is named, not the first in the
// text. An entry with "age" and no birth is reported for "age", so unknown keys go before absent
// ones.
TEST(EditPackImport, MalformedPacksInTheOrderOfTheChecks) {
  const std::vector<Player> players = {ada()};
  // A complete entry used as filler, so that the faulty one sits at index 1 or 2 and the index in
  // the error path is tested. Using it twice in one pack is no format error.
  const std::string entry = R"({"first_name":"Ada","last_name":"Berg","birth":"2001-02-03"})";
  // Left open on purpose: each row adds the remaining keys and the closing brace. The NUL rows
  // append '\0' as a char, so it becomes part of the std::string and a parser that stopped there
  // would wrongly see a complete pack.
  const std::string head = R"({"format":"ploverstack/edit-pack","version":1,)";
  const std::pair<std::string, std::string> cases[] = {
      {"nope", "invalid_json"},
      {"", "invalid_json"},
      {R"({"format":"ploverstack/edit-pack"} x)", "invalid_json"},
      {head + R"("players":[]})" + '\0' + " not JSON [[[", "invalid_json"},
      {head + R"("players":[)" + '\0' + "]}", "invalid_json"},
      {"[]", "invalid_pack: $"},
      {R"("ploverstack/edit-pack")", "invalid_pack: $"},
      {R"({"version":1,"players":[]})", "unsupported_version"},
      {R"({"format":"ploverstack/edit-pack","players":[]})", "unsupported_version"},
      {R"({"format":"Ploverstack/edit-pack","version":1,"players":[],"zz":1})", "unsupported_version"},
      {R"({"format":"ploverstack/edit-pack","version":1.0,"players":[]})", "unsupported_version"},
      {R"({"format":"ploverstack/edit-pack","version":"1","players":[]})", "unsupported_version"},
      {R"({"format":"ploverstack/edit-pack","version":-1,"players":[]})", "unsupported_version"},
      {R"({"format":"ploverstack/edit-pack","version":2,"players":[]})", "unsupported_version"},
      {head + R"("players":[],"comment":"x"})", "invalid_pack: comment"},
      {head + R"("players":[],"note":1,"alpha":2})", "invalid_pack: alpha"},
      {head + R"("Players":[]})", "invalid_pack: Players"},
      {head + R"("nothing":null})", "invalid_pack: nothing"},
      {R"({"format":"ploverstack/edit-pack","version":1})", "invalid_pack: players"},
      {head + R"("players":{}})", "invalid_pack: players"},
      {head + R"("players":[1]})", "invalid_pack: players[0]"},
      {head + R"("players":[)" + entry + R"(,null]})", "invalid_pack: players[1]"},
      {head + R"("players":[{"Attrs":{},"first_name":"A","last_name":"B","birth":"C"}]})",
       "invalid_pack: players[0].Attrs"},
      {head + R"("players":[)" + entry + "," + entry +
           R"(,{"first_name":"A","last_name":"B"}]})",
       "invalid_pack: players[2].birth"},
      {head + R"("players":[)" + entry + "," + entry + R"(,{"first_name":"A","age":3}]})",
       "invalid_pack: players[2].age"},
      {head + R"("players":[{"last_name":"B","birth":"C"}]})", "invalid_pack: players[0].first_name"},
      {head + R"("players":[{"first_name":"A","last_name":null,"birth":"C"}]})",
       "invalid_pack: players[0].last_name"},
      {head + R"("players":[{"first_name":"A","last_name":"B","birth":20010203}]})",
       "invalid_pack: players[0].birth"},
      {head + R"("players":[{"first_name":"A","last_name":"B","birth":"C","attrs":[]}]})",
       "invalid_pack: players[0].attrs"},
      {head + R"("players":[{"first_name":"A","last_name":"B","birth":"C","hidden":1,"attrs":2}]})",
       "invalid_pack: players[0].attrs"},
      {head + R"("players":[{"first_name":"A","last_name":"B","birth":"C","info":"x"}]})",
       "invalid_pack: players[0].info"},
      {head + R"("players":[{"first_name":"A","last_name":"B","birth":"C","attrs":null,"info":null,"ca":"x"}]})",
       "ok"},
  };
  // The std::string turns into a string_view with its full length, so the rows with a NUL byte
  // reach the import uncut.
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(players, text), expected) << text;

  EXPECT_EQ(error_of({}, "nope"), "not_connected");  // no players: nothing else is looked at
}

TEST(EditPackImport, DeeplyNestedTextIsInvalidJsonNotACrash) {
  const std::vector<Player> players = {ada()};
  // The brackets balance, so the text is well-formed JSON and its depth is the reason for refusal.
  // At about 400,000 bytes it is also far below the size limit, which would otherwise answer first
  // with "pack_too_large".
  const std::string deep = R"({"format":"ploverstack/edit-pack","version":1,"players":[)" +
                           std::string(200000, '[') + std::string(200000, ']') + "]}";
  EXPECT_EQ(error_of(players, deep), "invalid_json");
}

TEST(EditPackImport, SizeLimitIsExactlyTwoMebibytes) {
  const std::vector<Player> players = {ada()};
  std::string text = pack(Json::array());
  // Padding brings the text to exactly the limit, which is still accepted; the one blank added
  // next is the first byte too many.
  text.resize(kPackMaxBytes, ' ');  // trailing blanks are valid JSON
  EXPECT_EQ(error_of(players, text), "ok");
  text.push_back(' ');
  EXPECT_EQ(error_of(players, text), "pack_too_large");
  text.back() = '{';  // too large is found before the text is parsed
  EXPECT_EQ(error_of(players, text), "pack_too_large");
}

// Each entry counts 48 attributes, ambition and ca, which makes 50, and 100 entries make 5000. The
// null attribute, loyalty, pa and the info text are left out. None of these players is loaded, so
// the count does not depend on a match.
TEST(EditPackImport, EditItemLimitCountsNonNullValuesOnly) {
  const std::vector<Player> players = {ada()};
  // 100 entries of 50 counted items each (unknown names and bad values count too), plus nulls.
  Json entries = Json::array();
  for (int i = 0; i < 100; ++i) {
    Json attrs = Json::object();
    for (int k = 0; k < 48; ++k) attrs["k" + std::to_string(k)] = 99;
    attrs["null_one"] = nullptr;
    entries.push_back({{"first_name", "N"}, {"last_name", std::to_string(i)}, {"birth", "x"},
                       {"attrs", attrs}, {"personality", {{"ambition", 1}, {"loyalty", nullptr}}},
                       {"ca", 5}, {"pa", nullptr}, {"info", {{"team", "ignored"}}}});
  }
  EXPECT_EQ(error_of(players, pack(entries)), "ok");  // exactly 5000

  Json over = entries;
  // Turning one null into a number makes 5001 items, one over the limit.
  over[99]["pa"] = 7;
  EXPECT_EQ(error_of(players, pack(over)), "pack_too_large");

  // This entry sits at index 100, after the 5001 items. The error names it instead of the size, so
  // the limit is judged after the entries have been checked.
  over.push_back(5);  // an invalid entry is reported whatever the total
  EXPECT_EQ(error_of(players, pack(over)), "invalid_pack: players[100]");
}

TEST(EditPackImport, RepeatedIdentitiesAreAmbiguousAndMatchingIsExact) {
  Player twin = ada();
  // The address is the one difference from Ada. It is no part of the identity, which is first
  // name, last name and birth, so the two cannot be told apart.
  twin.addr = 99;
  const std::vector<Player> one = {ada(), bo()};
  const std::vector<Player> twins = {ada(), twin};

  // A ca of 120 differs from her 150 and would be staged on a match, so an empty staged list shows
  // that the entry was really held back.
  const Json ada_entry = {{"first_name", "Ada"}, {"last_name", "Berg"}, {"birth", "2001-02-03"},
                          {"ca", 120}};
  // The same identity twice in the pack: both entries ambiguous, nothing staged.
  auto imported = import_edit_pack(one, pack(Json::array({ada_entry, ada_entry})));
  ASSERT_TRUE(imported);
  EXPECT_TRUE(imported->staged.empty());
  EXPECT_EQ(imported->report.ambiguous, 2u);
  EXPECT_EQ(imported->report.matched, 0u);
  ASSERT_EQ(imported->report.items.size(), 2u);
  // The field is empty because the outcome concerns the whole entry. Ambiguous entries get one
  // item each and are not counted as matched.
  EXPECT_EQ(imported->report.items[1],
            (ImportItem{{"Ada", "Berg", "2001-02-03"}, std::nullopt, "ambiguous"}));

  // Two loaded players share it.
  imported = import_edit_pack(twins, pack(Json::array({ada_entry})));
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->report.ambiguous, 1u);

  // No trimming, no case folding.
  Json near = Json::array();
  // Each row differs from Ada in one way: case, a trailing blank, or a birth without leading
  // zeros. The last names the same day, yet fails because births are compared as text.
  for (const auto& [first, last, birth] :
       {std::tuple{"ada", "Berg", "2001-02-03"}, std::tuple{"Ada ", "Berg", "2001-02-03"},
        std::tuple{"Ada", "Berg", "2001-2-3"}})
    near.push_back({{"first_name", first}, {"last_name", last}, {"birth", birth}});
  imported = import_edit_pack(one, pack(near));
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->report.not_found, 3u);
  EXPECT_EQ(imported->report.matched, 0u);
}

// One value offered to one player. The value is kept as JSON text because its type matters: 12.0,
// 1e1 and "12" must reach the check as a float, a float and a string. For ca and pa the name is
// empty and the section alone is the field.
struct FieldCase {
  bool short_player;  // a player whose attrs end after 3 values and whose pa was not read
  const char* section;
  const char* name;
  const char* value;   // JSON text
  const char* reason;  // or "staged"
};

TEST(StagePackField, EachValueGetsExactlyOneOutcome) {
  Player full = ada();
  // Set to 7 so that the row offering 0 is a change and gets staged.
  full.personality.controversy = 7;
  Player partial = ada();
  // Three values are left, and finishing is among them while passing and concentration are not.
  // That gives both a staged and two unavailable rows under the same section.
  partial.attrs.resize(3);
  partial.pa.reset();
  const FieldCase cases[] = {
      {false, "attrs", "crossing", "20", "staged"},
      {false, "attrs", "crossing", "12", "unchanged"},
      {false, "attrs", "crossing", "25", "out_of_range"},
      {false, "attrs", "crossing", "0", "out_of_range"},
      {false, "attrs", "crossing", "-1", "out_of_range"},
      {false, "attrs", "crossing", "12.0", "out_of_range"},
      {false, "attrs", "crossing", "1e1", "out_of_range"},
      {false, "attrs", "crossing", "\"12\"", "out_of_range"},
      {false, "attrs", "crossing", "true", "out_of_range"},
      {false, "attrs", "crossing", "[12]", "out_of_range"},
      {false, "attrs", "Finishing", "99", "unknown_attr"},  // the name is tested first
      {false, "attrs", "left_foot", "5", "unknown_attr"},
      {false, "hidden", "crossing", "5", "unknown_attr"},
      {false, "hidden", "left_foot", "20", "staged"},
      {false, "personality", "controversy", "0", "staged"},
      {false, "personality", "ambition", "0", "out_of_range"},
      {false, "personality", "ambition", "14", "unchanged"},
      {false, "personality", "speed", "14", "unknown_attr"},
      {false, "ca", "", "0", "out_of_range"},
      {false, "ca", "", "12.5", "out_of_range"},
      {false, "ca", "", "201", "out_of_range"},
      {false, "ca", "", "200", "staged"},
      {false, "ca", "", "150", "unchanged"},
      {true, "pa", "", "150", "unavailable"},
      {true, "pa", "", "250", "out_of_range"},  // the range is tested before availability
      {true, "attrs", "concentration", "5", "unavailable"},
      {true, "attrs", "passing", "5", "unavailable"},
      {true, "attrs", "finishing", "5", "staged"},
  };
  for (const FieldCase& c : cases) {
    const Player& player = c.short_player ? partial : full;
    // Gives "attrs.crossing" for a named value and plain "ca" when the name is empty, matching the
    // field text expected in the report.
    const std::string field = c.name[0] ? std::string(c.section) + "." + c.name : c.section;
    // A new report and list for each row keep the counts at 0 or 1, so a value with two outcomes
    // would be noticed.
    ImportReport report;
    std::vector<ImportedEdit> staged;
    stage_pack_field(identity_of(player), player, field, c.section, c.name, Json::parse(c.value),
                     report, staged);
    const std::string trace = field + " = " + c.value;
    // Wrapped in a string_view to compare characters; a plain == on two const char* would compare
    // addresses.
    if (std::string_view(c.reason) == "staged") {
      EXPECT_EQ(staged.size(), 1u) << trace;
      EXPECT_EQ(report.staged, 1u) << trace;
      EXPECT_TRUE(report.items.empty()) << trace;
      continue;
    }
    EXPECT_TRUE(staged.empty()) << trace;
    // An assertion, not an expectation, since the next check reads items[0]. If it fails, the
    // remaining rows are not run.
    ASSERT_EQ(report.items.size(), 1u) << trace;
    EXPECT_EQ(report.items[0], (ImportItem{identity_of(player), field, c.reason})) << trace;
    // Unchanged values have their own count and are not rejections, so exactly one of the two
    // counters is 1.
    const bool unchanged = std::string_view(c.reason) == "unchanged";
    EXPECT_EQ(report.unchanged, unchanged ? 1u : 0u) << trace;
    EXPECT_EQ(report.rejected, unchanged ? 0u : 1u) << trace;
  }
}

// One report and one list go through all three calls, so the edits collect in call order. The
// hidden left_foot is staged as EditKind::Attr, while ambition gets its own kind. Pa leaves the
// name empty and carries 180 with the old 170.
TEST(StagePackField, StagedEditsCarryKindValueAndBefore) {
  const Player p = ada();
  ImportReport report;
  std::vector<ImportedEdit> staged;
  stage_pack_field(identity_of(p), p, "hidden.left_foot", "hidden", "left_foot", Json(3), report,
                   staged);
  stage_pack_field(identity_of(p), p, "personality.ambition", "personality", "ambition", Json(2),
                   report, staged);
  stage_pack_field(identity_of(p), p, "pa", "pa", "", Json(180), report, staged);
  ASSERT_EQ(staged.size(), 3u);
  EXPECT_EQ(staged[0], (ImportedEdit{{"Ada", "Berg", "2001-02-03", "left_foot", 3, EditKind::Attr,
                                      std::nullopt, std::nullopt},
                                     15}));
  EXPECT_EQ(staged[1], (ImportedEdit{{"Ada", "Berg", "2001-02-03", "ambition", 2,
                                      EditKind::Personality, std::nullopt, std::nullopt},
                                     14}));
  EXPECT_EQ(staged[2],
            (ImportedEdit{{"Ada", "Berg", "2001-02-03", "", 0, EditKind::Pa, 180, 170}, 170}));
}

// The writer puts down what it is given: -3 and 255 pass through without a range check, which
// belongs to the import. A quote and a backslash in the names must come out escaped.
TEST(EditJson, WritesEightKeysInDeclaredOrderWithEscapes) {
  std::string out;
  JsonObjectWriter w(out);
  write_edit_json(w, Edit{"A\"b", "C\\d", "2000-01-01", "", 0, EditKind::Ca, -3, 255});
  // Writes the outer closing brace, so the text is complete only after this call.
  w.close();
  EXPECT_EQ(out, R"({"edit":{"first_name":"A\"b","last_name":"C\\d","birth":"2000-01-01",)"
                 R"("attr":"","display":0,"kind":"ca","value":-3,"expected_old":255}})");
}

}  // namespace
}  // namespace fm_core
