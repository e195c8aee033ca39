// search and uids_by_name, answered inside the dispatcher: the answer's exact form, the Store's
// search index following a replaced list, and the identity matching rules of uids_by_name.
#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "app/states.hpp"

namespace app_lib {
namespace {

// Runs the dispatcher inside a real App that holds an empty Store, sends it search and
// uids_by_name calls as JSON, and compares the answers, often to the letter. Tests that need
// players put them in first with replace_players, then read each reply through call, which pairs
// the ok flag with the answer's text. The Store is shared by both sides: a test changes it under
// its mutex and raises store_gen, the mark by which a changed list is told from one already
// indexed.
fm_core::Player player(std::string first, std::string last, std::string birth,
                       std::optional<std::uint32_t> uid) {
  fm_core::Player p;
  p.first_name = std::move(first);
  p.last_name = std::move(last);
  p.birth = std::move(birth);
  // The year is the first four characters of birth, so "2001-02-03" gives 2001. std::stoi throws
  // when the text does not begin with a number, so a test has to pass a birth that starts with its
  // year.
  p.birth_year = static_cast<std::uint16_t>(std::stoi(p.birth.substr(0, 4)));
  p.attrs.assign(47, 10);
  p.uid = uid;
  return p;
}

// GoogleTest builds a new fixture object for each test, so a test never sees the players, index or
// kept matches of another one.
class PlayerLookupTest : public ::testing::Test {
 protected:
  PlayerLookupTest() {
    shell::Builder builder;
    builder.manage(std::make_shared<Store>()).invoke_handler(dispatch_command);
    app_ = builder.build(shell::AppConfig{});
  }

  // UI commands answer before invoke returns.
  std::pair<bool, std::string> call(const std::string& name, const Json& args) {
    // This pair stays as it is when the responder is not called, so a lost answer fails the
    // comparison with a readable text.
    std::pair<bool, std::string> answer{false, "no answer"};
    // The callback writes to a local variable by reference. That holds only for commands that
    // answer before invoke returns; one that answers later would write to a dead variable.
    app_->invoke(name, args,
                 std::make_shared<shell::CallbackResponder>([&](bool ok, std::string t) {
                   answer = {ok, std::move(t)};
                 }));
    return answer;
  }

  void replace_players(std::vector<fm_core::Player> players) {
    Store& store = app_->state<Store>();
    std::lock_guard lock(store.mutex);
    store.players = std::move(players);
    // Raised while the mutex is still held, so a reader that takes the same mutex cannot meet the
    // new list with the old number.
    store.store_gen.fetch_add(1);
  }

  std::unique_ptr<shell::App> app_;
};

TEST_F(PlayerLookupTest, SearchBeforeAnyConnectIsCompactAndEmpty) {
  // The whole text is compared, so the order of the members and the lack of blanks are part of
  // what is checked.
  EXPECT_EQ(call("search", {{"q", Json::object()}}),
            std::make_pair(true, std::string(R"({"total":0,"rows":[]})")));
}

TEST_F(PlayerLookupTest, SearchPagesAndFollowsAReplacedList) {
  replace_players({player("Ada", "Berg", "2001-02-03", 1), player("Cem", "Dal", "1999-01-01", 2)});
  // The lower-case "ada" has to find "Ada": the text search ignores letter case, unlike
  // uids_by_name.
  auto page = Json::parse(call("search", {{"q", {{"text", "ada"}}}}).second);
  EXPECT_EQ(page["total"], 1);
  ASSERT_EQ(page["rows"].size(), 1u);
  EXPECT_EQ(page["rows"][0]["first_name"], "Ada");

  // An offset past the end is no error. The total still counts both matches, while the page itself
  // is an empty array.
  page = Json::parse(call("search", {{"q", {{"offset", 5}}}}).second);
  EXPECT_EQ(page["total"], 2);
  EXPECT_EQ(page["rows"], Json::array());

  // Same size, other players: the index built for the old list must not answer.
  replace_players({player("Eva", "Fox", "2000-05-05", 3), player("Ada", "Zed", "2002-02-02", 4)});
  // Ada has moved from the first place to the second, so a position kept from the old list would
  // lead to Fox instead of Zed.
  page = Json::parse(call("search", {{"q", {{"text", "ada"}}}}).second);
  ASSERT_EQ(page["rows"].size(), 1u);
  EXPECT_EQ(page["rows"][0]["last_name"], "Zed");
}

// The Store keeps the matches of the last query: pages of one query must agree with each other,
// and another query or a refreshed row (same list size, store_gen raised) must not be served
// from the kept order.
TEST_F(PlayerLookupTest, SearchPagesOfOneQueryFollowQueryAndRowChanges) {
  std::vector<fm_core::Player> list;
  for (int i = 0; i < 5; ++i) {
    list.push_back(player("P" + std::to_string(i), "L", "2000-01-01", i));
    // The values run from 100 to 104 without a tie, so each sort direction has exactly one right
    // order.
    list.back().ca = static_cast<std::uint8_t>(100 + i);
  }
  replace_players(list);
  // Joins the first names of a page into one string, which shows the order and the number of rows
  // in a single comparison.
  const auto names = [&](Json q) {
    std::string out;
    const Json page = Json::parse(call("search", {{"q", q}}).second);
    for (const auto& row : page["rows"])
      out += row["first_name"].get<std::string>();
    return out;
  };
  const auto by_ca = [](bool desc, int offset, int limit) {
    return Json{{"sort_by", "ca"}, {"desc", desc}, {"offset", offset}, {"limit", limit}};
  };
  // Five rows in pages of two: P4P3, then P2P1, then the short last page P0. A row repeated or
  // lost between pages would change the joined string.
  EXPECT_EQ(names(by_ca(true, 0, 2)) + names(by_ca(true, 2, 2)) + names(by_ca(true, 4, 2)),
            "P4P3P2P1P0");
  EXPECT_EQ(names(by_ca(false, 0, 5)), "P0P1P2P3P4");
  EXPECT_EQ(names({{"sort_by", "ca"}, {"text", "p1"}}), "P1");
  {
    // As refresh_players does: a row changed in place, the list's size kept.
    Store& store = app_->state<Store>();
    std::lock_guard lock(store.mutex);
    // P0 goes from 100, the lowest value, to 200, above P4 with 104. The first page must therefore
    // change from P4P3 to P0P4.
    store.players[0].ca = 200;
    store.store_gen.fetch_add(1);
  }
  EXPECT_EQ(names(by_ca(true, 0, 2)), "P0P4");
}

TEST_F(PlayerLookupTest, SearchQueryFaultIsTheArgumentRejection) {
  const auto [ok, text] = call("search", {{"q", 5}});
  EXPECT_FALSE(ok);
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the rest
  // of the message open. The text is parsed first because a rejection is itself a JSON string.
  EXPECT_EQ(
      Json::parse(text).get<std::string>().rfind("invalid args `q` for command `search`: ", 0), 0u);
}

// The answer has one place per key, in the order of the keys, and null where no uid can be given.
// Players 11 and 12 share one identity, and the single key for it gives 12.
TEST_F(PlayerLookupTest, UidsByNameMatchesExactlyAndTheLastOneWins) {
  replace_players({player("Ada", "Berg", "2001-02-03", 11), player("Ada", "Berg", "2001-02-03", 12),
                   player("Cem", "Dal", "1999-01-01", std::nullopt),
                   player("Eva", "Fox", "2000-05-05", 13)});
  struct Case {
    const char* what;
    Json keys;
    std::string expected;
  };
  const Json ada = {{"first_name", "Ada"}, {"last_name", "Berg"}, {"birth", "2001-02-03"}};
  // The array form carries no member names, so its order is fixed: first name, last name, birth.
  const Json eva = {"Eva", "Fox", "2000-05-05"};
  const std::vector<Case> cases = {
      {"no keys", Json::array(), "[]"},
      {"later player wins", Json::array({ada}), "[12]"},
      {"array form equals object form",
       {eva, {{"first_name", "Eva"}, {"last_name", "Fox"}, {"birth", "2000-05-05"}}},
       "[null,13]"},  // the same key twice: only the last position is filled
      {"letter case and trailing blank",
       {{"ada", "Berg", "2001-02-03"}, {"Ada ", "Berg", "2001-02-03"}},
       "[null,null]"},
      {"player without uid", {{"Cem", "Dal", "1999-01-01"}}, "[null]"},
      {"extra member ignored",
       {{{"first_name", "Eva"},
         {"last_name", "Fox"},
         {"birth", "2000-05-05"},
         {"uid", 99},
         {"club", "X"}}},
       "[13]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("uids_by_name", {{"keys", c.keys}}), std::make_pair(true, c.expected)) << c.what;
}

TEST_F(PlayerLookupTest, UidsByNameRejectsMalformedKeys) {
  const std::string prefix = "invalid args `keys` for command `uids_by_name`: ";
  // The two-part key needs Json::array because a brace list whose elements are all pairs starting
  // with a string becomes an object: {{"Ada", "Berg"}} would turn into {"Ada":"Berg"} and test
  // another fault.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "command uids_by_name missing required key keys"},
      {{{"keys", {"Ada", "Berg", "2001-02-03"}}},
       "invalid type: string \"Ada\", expected struct Identity"},
      {{{"keys", Json::array({Json::array({"Ada", "Berg"})})}},
       "invalid length 2, expected struct Identity with 3 elements"},
      {{{"keys", {{"Ada", "Berg", "x", "y"}}}},
       "invalid length 4, expected fewer elements in array"},
      {{{"keys", {{{"first_name", "Ada"}, {"last_name", "Berg"}}}}}, "missing field `birth`"},
      {{{"keys", {{{"first_name", "Ada"}, {"last_name", 1}, {"birth", "x"}}}}},
       "invalid type: integer `1`, expected a string"},
      {{{"keys", "Ada"}}, "invalid type: string \"Ada\", expected a sequence"},
  };
  for (const auto& [args, why] : cases) {
    const auto [ok, text] = call("uids_by_name", args);
    EXPECT_FALSE(ok) << args.dump();
    // Here the full message is compared, so the reason after the prefix must match word for word
    // as well.
    EXPECT_EQ(Json::parse(text).get<std::string>(), prefix + why) << args.dump();
  }
}

}  // namespace
}  // namespace app_lib
