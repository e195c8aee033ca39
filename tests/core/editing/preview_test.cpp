// preview_test.cpp — the preview of staged edits: values now and after, refusal codes, the
// ability order check, the weak-feet warning and the player's CA block; nothing is written.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "edit_game.hpp"
#include "fm_core/editing/preview.hpp"

namespace edit_test {
namespace {
using fm_core::EditKind;

struct PreviewFixture {
  EditGame game;
  std::uint64_t ada = game.player("Ada", "Lovelace", 1998, 150, 160);
  fm_core::GameConnection conn = game.connect();
  fm_core::IdentityIndex index = fm_core::build_identity_index(conn, game.players());

  nlohmann::json preview(const std::vector<fm_core::Edit>& edits,
                         const fm_core::EditOptions& options = {}) {
    const auto plan = fm_core::plan_edits(conn, index, nullptr, edits, options);
    const auto items = fm_core::preview_items(conn, index, plan, edits);
    return nlohmann::json::parse(fm_core::preview_answer_json(items))["items"];
  }
};

TEST(Preview, ValuesErrorsAndAbilityOrder) {
  PreviewFixture f;
  fm_core::Edit no_value = ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 0);
  no_value.value.reset();
  const auto items = f.preview({attr_edit("Ada", "Lovelace", 1998, "finishing", 25),
                                ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 300),
                                no_value, attr_edit("Cy", "Nobody", 1990, "pace", 5),
                                attr_edit("Ada", "Lovelace", 1998, "speed", 5)});
  EXPECT_EQ(items[0]["error"], "out_of_range");
  EXPECT_TRUE(items[0]["old_display"].is_null());
  EXPECT_EQ(items[0]["new_display"], 25);
  EXPECT_EQ(items[1]["new_display"], 0);
  EXPECT_EQ(items[2]["new_display"], 0);
  EXPECT_EQ(items[2]["error"], "out_of_range");
  EXPECT_EQ(items[3]["error"], "not_found");
  EXPECT_FALSE(items[3].contains("ca"));
  EXPECT_EQ(items[4]["error"], "unknown_attr");

  // pa below the staged (or the game's) ca is refused; ca below the game's pa is not.
  auto both = f.preview({ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 150),
                         ability_edit("Ada", "Lovelace", 1998, EditKind::Pa, 140)});
  EXPECT_EQ(both[0]["error"], "out_of_range");
  EXPECT_EQ(both[1]["error"], "out_of_range");
  EXPECT_EQ(both[0]["resolved"], true);
  auto pa_alone = f.preview({ability_edit("Ada", "Lovelace", 1998, EditKind::Pa, 140)});
  EXPECT_EQ(pa_alone[0]["error"], "out_of_range");
  auto ca_alone = f.preview({ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 155)});
  EXPECT_TRUE(ca_alone[0]["error"].is_null());
  EXPECT_EQ(ca_alone[0]["old_display"], 150);
  EXPECT_EQ(ca_alone[0]["ca"]["new"], 155);
  EXPECT_EQ(ca_alone[0]["ca"]["estimated"], false);
  EXPECT_FALSE(ca_alone[0]["ca"].contains("message"));
  EXPECT_EQ(f.game.byte(f.ada + 612), 150);  // nothing written
}

TEST(Preview, WeakFeetWarningAndCaBlockOfEveryItem) {
  PreviewFixture f;
  f.game.set(f.ada + 351 + 25, 70);  // right foot shows 14
  auto one = f.preview({attr_edit("Ada", "Lovelace", 1998, "left_foot", 10),
                        attr_edit("Ada", "Lovelace", 1998, "finishing", 12)});
  EXPECT_EQ(one[0]["warnings"], nlohmann::json({"weak_both_feet"}));
  EXPECT_FALSE(one[1].contains("warnings"));
  // Without a model the finishing edit makes a row that says so; every item of Ada carries it.
  EXPECT_EQ(one[0]["ca"]["message"], "ca_model_unavailable");
  EXPECT_EQ(one[0]["ca"], one[1]["ca"]);

  f.game.set(f.ada + 351 + 25, 75);  // 15: no warning
  EXPECT_FALSE(f.preview({attr_edit("Ada", "Lovelace", 1998, "left_foot", 10)})[0].contains(
      "warnings"));
  auto staged = f.preview({attr_edit("Ada", "Lovelace", 1998, "left_foot", 10),
                           attr_edit("Ada", "Lovelace", 1998, "right_foot", 20)});
  EXPECT_FALSE(staged[0].contains("warnings"));
  // A staged right foot out of range is ignored: the game's value (14) counts.
  f.game.set(f.ada + 351 + 25, 70);
  auto ignored = f.preview({attr_edit("Ada", "Lovelace", 1998, "left_foot", 10),
                            attr_edit("Ada", "Lovelace", 1998, "right_foot", 0)});
  EXPECT_EQ(ignored[0]["warnings"], nlohmann::json({"weak_both_feet"}));
}

}  // namespace
}  // namespace edit_test
