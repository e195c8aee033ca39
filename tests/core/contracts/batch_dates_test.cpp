// batch_dates_test.cpp — the batch's date index against the plain walk (`find_batch_date`) as
// its oracle: for every edit of every batch in a table, and of generated batches, both field
// names give the same date, and the position named is the last edit that sets it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/contracts/batch_dates.hpp"

namespace fm_core {
namespace {

using nlohmann::json;

// First name and birth date are the same in every edit, so two edits belong to one player exactly
// when `last` matches. The value is any JSON, which lets a case pass a number or null where a date
// belongs.
ContractEdit edit(const char* last, const char* field, json value,
                  ContractOp op = ContractOp::Set) {
  ContractEdit e;
  e.identity = {"Ada", last, "1998-04-10"};
  e.field = field;
  e.value = std::move(value);
  e.op = op;
  return e;
}

// Every edit of the batch asks the index and the walk for both companions.
void expect_same_as_walk(const std::vector<ContractEdit>& batch, const std::string& label) {
  const BatchDateIndex index(batch);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // Index and walk must also agree on a field that is not a date and on another spelling of
    // "start", whether or not they find a date there.
    for (const char* field : {"start", "end", "wage", "START"}) {
      const auto walked = find_batch_date(batch, batch[i], field);
      const auto found = index.find(batch[i].identity, field);
      // A failed ASSERT leaves only this helper, so the caller still goes on to its next batch.
      // Past this line both optionals are filled or both are empty, which is what allows `*walked`
      // to be read below.
      ASSERT_EQ(found.has_value(), walked.has_value()) << label << " edit " << i << " " << field;
      if (!found) continue;
      EXPECT_EQ(found->date, *walked) << label << " edit " << i << " " << field;
      // The position is the last edit of that player and field that resolves to a date.
      const ContractEdit& setter = batch.at(found->position);
      // The walk gives a date but no position, so the position is checked against the batch
      // itself. When two edits set the same date, comparing dates alone would let the wrong one
      // through.
      EXPECT_EQ(setter.identity, batch[i].identity) << label;
      EXPECT_EQ(setter.field, field) << label;
      EXPECT_EQ(resolved_date(setter), found->date) << label;
      // With ends "2029-06-30", "not a date", "2027-02-29" and 2029 at positions 0, 2, 3 and 4,
      // position 0 must be named: the later three match player and field but resolve to no date.
      for (std::size_t later = found->position + 1; later < batch.size(); ++later)
        EXPECT_FALSE(batch[later].identity == batch[i].identity && batch[later].field == field &&
                     resolved_date(batch[later]))
            << label << " edit " << later << " sets " << field << " later";
    }
  }
}

TEST(BatchDateIndex, GivesTheWalksAnswerForEveryEdit) {
  // The label names the batch in failure messages. The empty batch has no edit to ask about, so it
  // only shows that an index can be built from nothing.
  const std::vector<std::pair<std::string, std::vector<ContractEdit>>> batches = {
      {"empty", {}},
      {"start then end", {edit("L", "start", "2030-01-01"), edit("L", "end", "2031-06-30")}},
      {"end then start", {edit("L", "end", "2031-06-30"), edit("L", "start", "2030-01-01")}},
      {"two ends, the later wins",
       {edit("L", "end", "2029-06-30"), edit("L", "start", "2027-07-01"),
        edit("L", "end", "2030-06-30")}},
      {"a later end that is no date does not count",
       {edit("L", "end", "2029-06-30"), edit("L", "start", "2027-07-01"),
        edit("L", "end", "not a date"), edit("L", "end", "2027-02-29"), edit("L", "end", 2029)}},
      {"remove and add never set a date",
       {edit("L", "end", "2029-06-30"), edit("L", "end", "2031-01-01", ContractOp::Remove),
        edit("L", "end", "2032-01-01", ContractOp::Add), edit("L", "start", "2028-01-01")}},
      {"players apart",
       {edit("L", "end", "2029-06-30"), edit("Other", "end", "2020-01-01"),
        edit("L", "start", "2027-07-01"), edit("Other", "start", "2019-01-01"),
        edit("Third", "wage", 1000)}},
      {"field keys compared exactly",
       {edit("L", "START", "2029-06-30"), edit("L", "end ", "2030-06-30"),
        edit("L", "clause:start", "2030-06-30"), edit("L", "start", "2027-07-01")}},
      {"only starts", {edit("L", "start", "2027-07-01"), edit("L", "start", "2028-07-01")}},
  };
  for (const auto& [label, batch] : batches) expect_same_as_walk(batch, label);
}

TEST(BatchDateIndex, GeneratedBatchesAgreeWithTheWalk) {
  // The fixed seed repeats the same draws on each run, so a failing round can be found again by
  // its number.
  std::mt19937 rng(20261216);
  const std::vector<const char*> players = {"A", "B", "C"};
  // "start" and "end" stand twice, making four picks in six a date field. With three players and
  // at most 11 edits, this makes competing edits of one date likely.
  const std::vector<const char*> fields = {"start", "end", "end", "start", "wage", "Start"};
  const std::vector<json> values = {"2027-07-01", "2030-06-30", "2028-02-29", "2027-02-29",
                                    "2101-01-01", nullptr,      5,            " 2029-01-01"};
  const std::vector<ContractOp> ops = {ContractOp::Set, ContractOp::Set, ContractOp::Set,
                                       ContractOp::Remove, ContractOp::Add};
  auto pick = [&](const auto& from) { return from[rng() % from.size()]; };
  for (int round = 0; round < 200; ++round) {
    std::vector<ContractEdit> batch;
    const std::size_t size = rng() % 12;
    // The order in which the four picks are evaluated is unspecified, so another compiler may
    // build different batches from the same seed.
    for (std::size_t i = 0; i < size; ++i)
      batch.push_back(edit(pick(players), pick(fields), pick(values), pick(ops)));
    expect_same_as_walk(batch, "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace fm_core
