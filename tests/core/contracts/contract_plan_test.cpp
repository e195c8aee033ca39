// contract_plan_test.cpp — the preview engines over a fake game: verification failures, the plan
// of wage, date and clause edits (displays, widths, the start's flag bits), the cell search, the
// removal plan with its signature and remaining list, and the preview answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract_game.hpp"

namespace fm_core {
namespace {

using contract_test::Game;
using contract_test::make_edit;
using nlohmann::json;

// An item is two 32-bit words, an amount and a second word whose upper half tells the clause type
// and whose lower half is its parameter. For a release fee the parameter is the expiry, counted in
// days from the contract's start.
constexpr std::uint32_t kPlanFee = 0x0000'0000;        // min_release_fee, param 0 (expiry day 0)
constexpr std::uint32_t kFeeNever = 0x0000'FFFF;   // min_release_fee without expiry
// The percentage is in the lower half: 0x000F is 15 and 0x0014 below is 20.
constexpr std::uint32_t kPlanSellOn15 = 0x0008'000F;   // sell_on_percent 15
constexpr std::uint32_t kSellOn20 = 0x0008'0014;
// Fills the amount word of items that keep their number in the second word, such as the sell-on
// percentages.
constexpr std::uint32_t kPlanNone = 0xFFFF'FFFF;

// Each step breaks one thing in the same game, checks the error and repairs it before the next, so
// the order of the writes matters: a missing repair would make a later check report the earlier
// fault.
TEST(ContractPlan, VerificationFailuresCarryTheirCodes) {
  Game g(10, 2025, 181, 2028, 827, {});
  g.b.mem.put<std::uint64_t>(g.player + 816, 0);
  auto no_contract = verify_player_contract(g.view(), contract_test::kAda);
  ASSERT_FALSE(no_contract);
  EXPECT_EQ(no_contract.error(), make_error("not_linked", "no contract"));

  g.b.mem.put<std::uint64_t>(g.player + 816, g.contract);
  // Offset 74 holds the end year; 2101 is one past the last year accepted.
  g.b.mem.put<std::uint16_t>(g.contract + 74, 2101);
  EXPECT_EQ(verify_player_contract(g.view(), contract_test::kAda).error().detail,
            "contract dates out of range");
  g.b.mem.put<std::uint16_t>(g.contract + 74, 2028);
  g.b.mem.put<std::uint64_t>(g.contract, 0x1234);
  EXPECT_EQ(verify_player_contract(g.view(), contract_test::kAda).error().detail,
            "contract vtable mismatch");
  g.b.mem.put<std::uint64_t>(g.contract, test_image::kContractVtable);
  // A contract whose class table reads but whose 76 bytes do not; one that does not read at all.
  const std::uint64_t short_contract = g.b.alloc(8);
  // The class address is the first word of the object, so these 8 bytes pass the class check and
  // the failure comes from reading the rest.
  g.b.mem.put<std::uint64_t>(short_contract, test_image::kContractVtable);
  g.b.mem.put<std::uint64_t>(g.player + 816, short_contract);
  EXPECT_EQ(verify_player_contract(g.view(), contract_test::kAda).error(),
            make_error("not_linked", "contract unreadable"));
  // An address that cannot be read is reported as a class mismatch, not as unreadable, because the
  // class word is the first thing looked at.
  g.b.mem.put<std::uint64_t>(g.player + 816, 0x10);
  EXPECT_EQ(verify_player_contract(g.view(), contract_test::kAda).error().detail,
            "contract vtable mismatch");
  g.b.mem.put<std::uint64_t>(g.player + 816, g.contract);
  // Proves that the repairs are complete, so the failures that follow come from the player object
  // alone.
  EXPECT_TRUE(verify_player_contract(g.view(), contract_test::kAda));
  // The index is not rebuilt after this write. The lookup still finds the player under the old
  // birth date, and it is the fresh check against memory that notices the change.
  g.b.mem.put<std::uint16_t>(g.player + 786, 1999);  // another birth year since the scan
  EXPECT_EQ(verify_player_contract(g.view(), contract_test::kAda).error(),
            make_error("stale_or_mismatch", "player identity mismatch"));
  g.b.mem.put<std::uint16_t>(g.player + 786, 1998);
  g.b.mem.put<std::uint64_t>(g.player, 0x1234);  // the object was reused since the scan
  EXPECT_EQ(verify_player_contract(g.view(), contract_test::kAda).error(),
            make_error("stale_or_mismatch", "player vtable mismatch"));
  EXPECT_EQ(verify_player_contract(g.view(), Identity{"Ada", "Byron", "1998-04-10"}).error().code,
            "not_found");
}

// Follows three forms of a value through a plan: the old one, the one asked for, and the one that
// will really be stored after rounding to raw units. The start field 0x8005 is day 5 with a flag
// bit set above the 9 day bits.
TEST(ContractPlan, ValueChangesWithTheirDisplaysAndRawValues) {
  Game g(0x8005, 2025, 181, 2028, 827, {{1000, kFeeNever}, {kPlanNone, kPlanSellOn15}});
  const ContractGame game = g.view();
  // Treats the edit as a batch of one, so dates are judged against the contract's own other date.
  auto plan = [&](const char* field, json value) {
    const std::vector<ContractEdit> batch = {make_edit(field, std::move(value))};
    return preview_contract_edit(game, batch[0], BatchDateIndex(batch));
  };
  // The wage asked for equals the present one: 50000 / 60.46 rounds to 827, and 827 * 60.46 shows
  // as 50000 again. An edit without effect is still planned, not refused.
  auto wage = plan("wage", 50000);
  ASSERT_TRUE(wage) << wage.error().text();
  EXPECT_EQ(wage->old_display, "50000");
  EXPECT_EQ(wage->new_display, "50000");
  EXPECT_EQ(wage->written_display, "50000");
  EXPECT_EQ(wage->old_raw, 827u);
  EXPECT_EQ(wage->new_raw, 827u);
  EXPECT_EQ(wage->width, 4);
  EXPECT_EQ(wage->address, g.contract + 32);
  EXPECT_FALSE(wage->cell);

  auto start = plan("start", "2026-01-10");  // the upper 7 bits of the day field stay
  ASSERT_TRUE(start) << start.error().text();
  // 0x07EA is the year 2026; 0x800A is the new day 10 with the old flag bit 0x8000 carried over.
  EXPECT_EQ(start->new_raw, 0x07EA'800Au);
  EXPECT_EQ(start->old_raw, 0x07E9'8005u);
  EXPECT_EQ(start->old_display, "2025-01-05");
  EXPECT_EQ(start->written_display, "2026-01-10");
  // Day 181 of the leap year 2028 is 29 June. The mask drops the flag bits before comparing, and
  // the next day, 182, is already past the end.
  EXPECT_EQ(plan("start", "2028-06-29")->new_raw & 0x1FF, 181u);  // the end's day: equal passes
  EXPECT_EQ(plan("start", "2028-06-30").error().detail, "end date before start date");

  auto expiry = plan("clause:min_release_fee_expiry#0", "2025-01-05");
  ASSERT_TRUE(expiry) << expiry.error().text();
  EXPECT_EQ(expiry->old_display, "never");
  // 2025-01-05 is the start date itself, so the expiry is 0 days after it. That is a real date,
  // distinct from 0xFFFF, which shows as never.
  EXPECT_EQ(expiry->new_raw, 0u);
  EXPECT_EQ(expiry->width, 2);
  EXPECT_EQ(expiry->written_display, "2025-01-05");
  ASSERT_TRUE(expiry->cell);
  // Two items give three cells, since the fee has both an amount and an expiry to edit.
  EXPECT_EQ(expiry->cell->cell_count, 3u);

  // Clause money uses another factor than the wage, 1.163 per raw unit: 1000 shows as 1163, and
  // 1001 / 1.163 = 860.7 is stored as 861, which shows as 1001.
  auto fee = plan("clause:min_release_fee", 1001);
  ASSERT_TRUE(fee);
  EXPECT_EQ(fee->old_display, "1163");
  EXPECT_EQ(fee->new_raw, 861u);
  EXPECT_EQ(fee->written_display, "1001");
  auto sell_on = plan("clause:sell_on_percent", "20");
  ASSERT_TRUE(sell_on);
  // The second item starts at byte 8 of the list and its percentage is in the second word, hence 8
  // + 4 = 12.
  EXPECT_EQ(sell_on->address, g.word_at(g.contract + 104) + 12);
  EXPECT_EQ(sell_on->new_display, "20");
}

TEST(ContractPlan, CellSearchAndBatchDates) {
  Game g(1, 2025, 181, 2028, 827, {{kPlanNone, kPlanSellOn15}, {kPlanNone, kSellOn20}});
  const ContractGame game = g.view();
  // With two matches and no index the edit is refused rather than applied to the first one.
  const std::vector<ContractEdit> one = {make_edit("clause:sell_on_percent", 30)};
  EXPECT_EQ(preview_contract_edit(game, one[0], BatchDateIndex(one)).error(),
            make_error("out_of_range", "'sell_on_percent' occurs 2 times; give #index"));
  // Indexes count from 0 among items of the same kind, so #2 asks for a third. This is
  // stale_or_mismatch, not out_of_range, as the list may have changed since the index was chosen.
  const std::vector<ContractEdit> third = {make_edit("clause:sell_on_percent#2", 30)};
  EXPECT_EQ(preview_contract_edit(game, third[0], BatchDateIndex(third)).error(),
            make_error("stale_or_mismatch", "no 'sell_on_percent' entry at that index"));
  const std::vector<ContractEdit> missing = {make_edit("clause:goal_bonus", 30)};
  EXPECT_EQ(preview_contract_edit(game, missing[0], BatchDateIndex(missing)).error().detail,
            "no 'goal_bonus' entry");

  // The end set later in the batch is the measure, and the plan names the edit that sets it;
  // without it the contract's own end is, and the plan names none.
  const std::vector<ContractEdit> batch = {make_edit("start", "2029-01-01"),
                                           make_edit("end", "2030-06-30")};
  // Alone, a start in 2029 would lie after the contract's end in June 2028. It passes because of
  // the new end in 2030, and the companion 1 is that edit's position in the batch.
  const auto judged = preview_contract_edit(game, batch[0], BatchDateIndex(batch));
  ASSERT_TRUE(judged) << judged.error().text();
  EXPECT_EQ(judged->companion, 1u);
  const auto alone =
      preview_contract_edit(game, batch[1], BatchDateIndex(std::span(batch).last(1)));
  ASSERT_TRUE(alone) << alone.error().text();
  EXPECT_EQ(alone->companion, std::nullopt);
  // With an empty index the same start edit fails, which shows that the batch's dates reach the
  // check through the index alone.
  EXPECT_EQ(preview_contract_edit(game, batch[0], BatchDateIndex()).error().detail,
            "end date before start date");
}

// The two fees are told apart by #index, while the position counts all items: fee #1 is the third
// item, position 2.
TEST(ContractPlan, RemovalPlanSignatureAndTheListLeft) {
  Game g(1, 2025, 181, 2028, 827, {{1000, kPlanFee}, {kPlanNone, kPlanSellOn15}, {2000, kPlanFee}});
  const ContractGame game = g.view();
  const auto plan = plan_clause_removal(game, make_edit("clause:min_release_fee#1", nullptr,
                                                        ContractOp::Remove));
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->position, 2u);
  // The signature is the item count and then the second word of each item in order. Amounts are
  // left out, so a changed fee amount alone does not alter it; the item's own bytes cover that.
  EXPECT_EQ(plan->sig, "3:00000000,0008000f,00000000");
  EXPECT_EQ(plan->post_sig, "2:00000000,0008000f");
  // 2000 is 0x07D0, stored low byte first as d0 07 00 00, followed by the zero second word.
  EXPECT_EQ(bytes_to_hex(plan->item_bytes), "d007000000000000");
  ASSERT_EQ(plan->after.size(), 2u);
  EXPECT_EQ(plan->after[1].kind, "sell_on_percent");

  ContractEdit stale = make_edit("clause:min_release_fee#0", nullptr, ContractOp::Remove);
  stale.expected_old = ExpectedItem{"E803000000000000", plan->sig};  // letter case ignored
  EXPECT_TRUE(plan_clause_removal(game, stale));
  // The item bytes still match and the list signature does not, which is enough to refuse: both
  // must agree with the preview.
  stale.expected_old = ExpectedItem{"e803000000000000", "2:00000000,0008000f"};
  EXPECT_EQ(plan_clause_removal(game, stale).error(),
            make_error("stale_or_mismatch", "clause list or item changed since preview"));
  // A removal has to be guarded by the item form; a plain value is refused even though 1000 is the
  // item's amount.
  stale.expected_old = ExpectedValue{8, 1000};
  EXPECT_EQ(plan_clause_removal(game, stale).error().detail, "expected_old has the wrong type");

  EXPECT_EQ(clause_list_signature({}), "0:");
  EXPECT_EQ(decode_hex_bytes("0aFF"), (std::vector<std::byte>{std::byte{0x0A}, std::byte{0xFF}}));
  EXPECT_EQ(decode_hex_bytes("+a"), (std::vector<std::byte>{std::byte{0x0A}}));
  // Refused are an odd length, a character that is no hex digit, a letter that takes two bytes,
  // and a trailing blank.
  for (const char* bad : {"0", "0g", "é0", "0 "}) EXPECT_FALSE(decode_hex_bytes(bad)) << bad;
}

// The answer has one item per edit in the order given, so a bad edit neither stops the others nor
// shifts their places.
TEST(ContractPlan, PreviewAnswerItems) {
  Game g(1, 2025, 181, 2028, 827, {{1000, kFeeNever}});
  const std::vector<ContractEdit> edits = {
      make_edit("wage", 50000), make_edit("clause:min_release_fee#0", nullptr, ContractOp::Remove),
      make_edit("wage", 1, ContractOp::Add), make_edit("nope", 1)};
  const json answer = json::parse(contract_preview_json(g.view(), edits));
  const json& items = answer.at("items");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["resolved"], true);
  EXPECT_EQ(items[0]["old_raw"], 827);
  EXPECT_EQ(items[0]["op"], "set");
  // The list left afterwards belongs to removals. When the last clause goes it is present as an
  // empty array, as checked below.
  EXPECT_FALSE(items[0].contains("after"));
  EXPECT_EQ(items[1]["old_display"], "Minimum release fee: 1163");
  EXPECT_EQ(items[1]["old_width"], 8);
  EXPECT_EQ(items[1]["written_display"], "removed");
  EXPECT_EQ(items[1]["sig"], "1:0000ffff");
  EXPECT_EQ(items[1]["after"], json::array());
  // The whole 8-byte item low byte first: 1000 is e8030000 and the never-expiring fee word
  // 0x0000FFFF is ffff0000. Together with the signature it is what a later removal can send as
  // expected_old.
  EXPECT_EQ(items[1]["old_bytes"], "e8030000ffff0000");
  EXPECT_EQ(items[2]["error"], "unknown_field");
  EXPECT_EQ(items[2]["op"], "add");
  // A refused edit is echoed in its item, so the caller can match the error to its request.
  EXPECT_EQ(items[2]["edit"]["op"], "add");
  EXPECT_TRUE(items[3]["old_display"].is_null());
  EXPECT_EQ(items[3]["resolved"], false);
}

}  // namespace
}  // namespace fm_core
