// contract_apply.cpp — planning twice, checking against the preview, announcing the change in
// the journal (a pending row), writing with read-back, and committing what every write left at
// the end of the call. Usual case per edit: two plans (each a lookup, a decode and a few contract
// reads), one insert, one write and its read-back; one update per row in the closing commit.
// Worst case: a failed write and the rollback of every step. A row that cannot be inserted stops
// the edit before anything is written. A start or end judged against the companion date of the
// batch is taken back (announced, written back, its row deleted) at the end of the call when that
// companion did not end in the game (the CompanionLedger says which).
#include "fm_core/contracts/contract_apply.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "fm_core/contracts/companion_dates.hpp"
#include "fm_core/contracts/contract_journal.hpp"
#include "fm_core/contracts/contract_write.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/search/saved_filters.hpp"

namespace fm_core {

std::string removal_id(std::uint64_t unix_seconds, std::uint32_t pid, std::uint64_t call,
                       std::size_t position) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "rm%llx-%x.%llu-%zu", static_cast<unsigned long long>(unix_seconds),
                pid, static_cast<unsigned long long>(call), position);
  return buf;
}

std::uint64_t next_apply_call() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

class Applier {
 public:
  Applier(const ApplyContext& ctx, const ContractGame& game, MemoryWriter& writer,
          const BatchDateIndex& dates, CompanionLedger& companions)
      : ctx_(ctx),
        game_(game),
        writer_(writer),
        dates_(dates),
        companions_(companions),
        pending_(PendingFields::load(ctx.journal)) {}

  void set(const ContractEdit& edit, std::size_t position) {
    if (!pending_) return failed(edit, "journal_failed: " + pending_.error().text());
    if (pending_->holds_contract_field(edit.identity, edit.field))
      return failed(edit, kNotSettledYet);
    // Dates are judged against the batch's companion date, as the preview judged them.
    auto p1 = preview_contract_edit(game_, edit, dates_);
    if (!p1) return classified(edit, p1.error());
    if (p1->old_raw == p1->new_raw) return skip(edit, "unchanged");
    auto p2 = preview_contract_edit(game_, edit, dates_);
    if (!p2) return classified(edit, p2.error());
    if (p2->address != p1->address || p2->width != p1->width || p2->old_raw != p1->old_raw)
      return failed(edit, "stale_or_mismatch: value changed");
    if (p1->cell != p2->cell) return failed(edit, "stale_or_mismatch: clause list changed");
    if (edit.expected_old) {
      const auto* expected = std::get_if<ExpectedValue>(&*edit.expected_old);
      if (!expected) return failed(edit, "stale_or_mismatch: expected_old has the wrong type");
      if (expected->value != p1->old_raw || expected->width != p1->width)
        return failed(edit, "stale_or_mismatch: value changed since preview");
    }
    const ContractChangePlan& plan = *p2;
    if (plan.companion && !companions_.may_lean_on(*plan.companion))
      return failed(edit, std::string(kCompanionNotApplied));
    // The row first, pending, with the companion the date leans on; then the write; then its
    // outcome.
    std::optional<CompanionDate> companion;
    if (plan.companion)
      companion = CompanionDate{edit.field == "start" ? "end" : "start", plan.companion_date};
    auto row = insert_contract_set_row(ctx_.journal, ctx_.session_id, edit.identity, edit.field,
                                       plan.old_raw, plan.new_raw, plan.width, companion);
    if (!row) return failed(edit, "journal_failed: " + row.error().text());
    bool restored = false;
    auto written = write_contract_field(game_.mem, writer_, plan.address, plan.width,
                                        plan.old_raw, plan.new_raw, &restored);
    if (!written) {
      // Not restored, the field may hold anything: the row stays pending and is settled later.
      if (restored) finish_row(*row, &RowOutcomes::deleted);
      return failed(edit, written.error().text());
    }
    finish_row(*row, &RowOutcomes::settled);
    result_.applied.push_back(
        {edit, *row, plan.old_raw, plan.new_raw, plan.width, ContractOp::Set, std::nullopt});
    if (plan.companion) lean(position, *plan.companion, plan.address);
  }

  void remove(const ContractEdit& edit, const std::string& group_id) {
    if (!pending_) return failed(edit, "journal_failed: " + pending_.error().text());
    if (pending_->holds_contract_clause(edit.identity)) return failed(edit, kNotSettledYet);
    auto target = resolve_contract_edit(edit);
    if (!target) return classified(edit, target.error());
    if (!edit.expected_old)
      return failed(edit, "stale_or_mismatch: expected_old required for remove");
    auto r1 = plan_clause_removal(game_, edit);
    if (!r1) return classified(edit, r1.error());
    auto r2 = plan_clause_removal(game_, edit);
    if (!r2) return classified(edit, r2.error());
    if (r1->position != r2->position || r1->item_bytes != r2->item_bytes || r1->sig != r2->sig ||
        r1->list_begin != r2->list_begin)
      return failed(edit, "stale_or_mismatch: clause list changed");
    const ClauseRemovalPlan& plan = *r2;
    const std::vector<WriteStep> steps = plan_clause_removal_writes(plan);
    auto row = insert_contract_removal_row(ctx_.journal, ctx_.session_id, edit.identity, plan,
                                           group_id, write_plan_text(steps));
    if (!row) return failed(edit, "journal_failed: " + row.error().text());
    WritePlanFailure failure;
    auto run = run_write_plan(game_.mem, writer_, steps, [&] {
      return check_list_after_removal(game_.mem, plan.contract, plan.list_begin, plan.post_sig);
    }, &failure);
    if (!run) {
      if (failure.rollback == "restored") finish_row(*row, &RowOutcomes::deleted);
      return failed(edit, failure.message, failure.rollback);
    }
    finish_row(*row, &RowOutcomes::settled);
    result_.applied.push_back({edit, *row, item_amount(plan.item_bytes), 0, 8,
                               ContractOp::Remove, group_id});
  }

  // What became of one edit's row, committed with the others' at the end of the call.
  void finish_row(std::int64_t row, std::vector<std::int64_t> RowOutcomes::*list) {
    (outcomes_.*list).push_back(row);
  }

  // The second commit, one for the whole call. When it fails the rows stay pending and the next
  // writing job settles them from the game, so every outcome stands as answered. The rows of the
  // dates at `positions`, to be taken back, stay pending 'apply' until their take-back is
  // announced: a death before then leaves them for the settle, which takes them back too.
  void commit_outcomes(const std::vector<std::size_t>& positions) {
    const std::unordered_set<std::size_t> taken(positions.begin(), positions.end());
    std::unordered_set<std::int64_t> held;
    for (std::size_t i = 0; i < applied_at_.size(); ++i)
      if (taken.count(applied_at_[i])) held.insert(result_.applied[i].journal_id);
    std::erase_if(outcomes_.settled, [&held](std::int64_t row) { return held.count(row) != 0; });
    (void)commit_row_outcomes(ctx_.journal, outcomes_);
  }

  void skip(const ContractEdit& edit, std::string reason) {
    result_.skipped.push_back({edit, std::move(reason), std::nullopt});
  }
  void failed(const ContractEdit& edit, std::string reason,
              std::optional<std::string> rollback = std::nullopt) {
    result_.failed.push_back({edit, std::move(reason), std::move(rollback)});
  }
  void classified(const ContractEdit& edit, const CodedError& error) {
    EditErrorClass sorted = classify_edit_error(error);
    if (sorted.skipped) return skip(edit, std::move(sorted.reason));
    failed(edit, std::move(sorted.reason));
  }

  // After the edit at `position`: which list it went to, and whether its value is in the game.
  void ended(std::size_t position) {
    const bool applied = result_.applied.size() > applied_at_.size();
    const bool skipped = result_.skipped.size() > skipped_at_.size();
    (applied ? applied_at_ : skipped ? skipped_at_ : failed_at_).push_back(position);
    companions_.ended(position,
                      applied || (skipped && result_.skipped.back().reason == "unchanged"));
  }

  // Takes back the dates whose companion did not end in the game (the last written first): each
  // is written back to its earlier value, as a failed field write is, and turns from applied into
  // failed; the lists keep the order of the request.
  void take_back(const std::vector<std::size_t>& positions) {
    if (positions.empty()) return;
    std::unordered_map<std::size_t, std::size_t> applied_index;  // position -> index in applied
    for (std::size_t i = 0; i < applied_at_.size(); ++i) applied_index[applied_at_[i]] = i;
    std::unordered_map<std::size_t, ContractEditOutcome> outcomes;
    for (const std::size_t position : positions) {
      const AppliedContractEdit& entry = result_.applied[applied_index.at(position)];
      std::string reason(kCompanionNotApplied);
      // Announced, written back and its row deleted; when the old value is not back, the change
      // stays and so does its row (applied, or pending until the next job settles it).
      if (!withdraw_contract_set(ctx_.journal, game_.mem, writer_, entry.journal_id,
                                 leaning_.at(position), entry.width, entry.old_raw, entry.new_raw))
        reason += "; earlier value NOT restored";
      outcomes.emplace(position, ContractEditOutcome{entry.edit, std::move(reason), std::nullopt});
    }

    ContractApplyResult kept;
    std::vector<std::size_t> kept_applied_at, failed_at;
    for (std::size_t i = 0; i < applied_at_.size(); ++i) {
      if (outcomes.count(applied_at_[i])) continue;
      kept.applied.push_back(std::move(result_.applied[i]));
      kept_applied_at.push_back(applied_at_[i]);
    }
    std::vector<std::size_t> taken(positions);
    std::sort(taken.begin(), taken.end());
    std::size_t f = 0, t = 0;
    while (f < failed_at_.size() || t < taken.size()) {
      if (t == taken.size() || (f < failed_at_.size() && failed_at_[f] < taken[t])) {
        kept.failed.push_back(std::move(result_.failed[f]));
        failed_at.push_back(failed_at_[f++]);
        continue;
      }
      const std::size_t position = taken[t++];
      kept.failed.push_back(std::move(outcomes.at(position)));
      failed_at.push_back(position);
    }
    result_.applied = std::move(kept.applied);
    result_.failed = std::move(kept.failed);
    applied_at_ = std::move(kept_applied_at);
    failed_at_ = std::move(failed_at);
  }

  ContractApplyResult take() { return std::move(result_); }

 private:
  void lean(std::size_t position, std::size_t companion, std::uint64_t address) {
    companions_.leaned(position, companion);
    leaning_[position] = address;
  }

  const ApplyContext& ctx_;
  const ContractGame& game_;
  MemoryWriter& writer_;
  const BatchDateIndex& dates_;
  CompanionLedger& companions_;
  // Fields whose earlier writes the settle before this call left pending: not written over.
  Result<PendingFields> pending_;
  ContractApplyResult result_;
  // The request positions of the entries of each list, in the same order.
  std::vector<std::size_t> applied_at_, skipped_at_, failed_at_;
  std::unordered_map<std::size_t, std::uint64_t> leaning_;  // position -> address written
  RowOutcomes outcomes_;
};

}  // namespace

ContractApplyResult apply_contract_edits(const ApplyContext& ctx, const ContractGame& game,
                                         MemoryWriter& writer,
                                         const std::vector<ContractEdit>& edits) {
  const std::int64_t now = unix_now();
  const std::uint64_t t0 = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  const std::uint64_t call = next_apply_call();
  const BatchDateIndex dates(edits);
  CompanionLedger companions(edits.size());
  Applier applier(ctx, game, writer, dates, companions);
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const ContractEdit& edit = edits[i];
    switch (edit.op) {
      case ContractOp::Set: applier.set(edit, i); break;
      case ContractOp::Remove: applier.remove(edit, removal_id(t0, ctx.own_pid, call, i)); break;
      case ContractOp::Add: applier.classified(edit, resolve_contract_edit(edit).error()); break;
    }
    applier.ended(i);
  }
  const std::vector<std::size_t> to_take_back = companions.to_take_back();
  applier.commit_outcomes(to_take_back);
  applier.take_back(to_take_back);
  return applier.take();
}

namespace {

void write_outcomes(std::string& out, const std::vector<ContractEditOutcome>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ',';
    JsonObjectWriter w(out);
    write_contract_edit_json(w.key("edit"), list[i].edit);
    append_json_string(w.key("reason"), list[i].reason);
    if (list[i].rollback) append_json_string(w.key("rollback"), *list[i].rollback);
    w.close();
  }
  out += ']';
}

}  // namespace

std::string contract_apply_json(const std::string& session_id, const ContractApplyResult& result,
                                const std::string& backup_path) {
  std::string out;
  JsonObjectWriter w(out);
  append_json_string(w.key("session_id"), session_id);
  std::string& applied = w.key("applied");
  applied += '[';
  for (std::size_t i = 0; i < result.applied.size(); ++i) {
    const AppliedContractEdit& a = result.applied[i];
    if (i != 0) applied += ',';
    JsonObjectWriter item(applied);
    write_contract_edit_json(item.key("edit"), a.edit);
    item.key("journal_id") += std::to_string(a.journal_id);
    item.key("old_raw") += std::to_string(a.old_raw);
    item.key("new_raw") += std::to_string(a.new_raw);
    item.key("width") += std::to_string(a.width);
    append_json_string(item.key("op"), contract_op_name(a.op));
    if (a.group_id) append_json_string(item.key("group_id"), *a.group_id);
    item.close();
  }
  applied += ']';
  write_outcomes(w.key("skipped"), result.skipped);
  write_outcomes(w.key("failed"), result.failed);
  append_json_string(w.key("backup_path"), backup_path);
  w.close();
  return out;
}

}  // namespace fm_core
