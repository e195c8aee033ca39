// contract_undo.cpp — restoring contract fields and putting removed clause items back. Usual case
// per row: one row read, one verification, one field write (or a three-step list write) with
// read-back, one update. A row whose game state moved on is reported, never forced.
#include "fm_core/contracts/contract_undo.hpp"

#include <algorithm>
#include <charconv>

#include "fm_core/contracts/contract_edit.hpp"
#include "fm_core/contracts/contract_write.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/editing/journal_pending.hpp"

namespace fm_core {

namespace off = contract_offsets;

// Maps a journal row's attribute to an address, a width and the value held now. Wage, start and
// end use the values already read into the verified contract. Other names are parsed as clause
// keys and looked up in freshly read cells. Both undo and settling compare the returned value with
// the row's old and new ones, so it must be in the same raw form.
Result<ContractFieldTarget> contract_field_target(const MemoryReader& mem, const JournalEntry& r,
                                                  const VerifiedContract& c) {
  if (r.attr == "wage") return ContractFieldTarget{c.contract + off::kWage, 4, c.wage_raw};
  if (r.attr == "start")
    return ContractFieldTarget{
        // A packed date keeps the day in the low 16 bits and the year in the high 16: day 182 of
        // 2024 gives 182 + 2024 * 65536 = 132645046.
        c.contract + off::kStart, 4,
        c.start_day_field + (static_cast<std::uint32_t>(c.start_year) << 16)};
  if (r.attr == "end") return ContractFieldTarget{c.contract + off::kEnd, 4, c.end().packed()};
  const auto key = parse_clause_key(r.attr);
  if (!key || key->index_state == ClauseKey::Index::Invalid)
    return fail("unknown field '" + r.attr + "'");
  const auto cells = read_clause_cells(mem, c.contract);
  // Without a given index the lookup gets no position, which keeps "no index" distinct from index
  // 0.
  auto cell = find_clause_cell(cells, key->kind,
                               key->index_state == ClauseKey::Index::Given
                                   ? std::optional<std::uint64_t>(key->index)
                                   : std::nullopt);
  if (!cell) return fail(cell.error().code + ": " + cell.error().detail);
  return ContractFieldTarget{cell->address, cell->width, cell->raw};
}

namespace {

// Undoes journal rows one id at a time and gathers restored, failed and conflicting rows in one
// result, so a refused row does not stop the next. The set of pending fields is loaded once, at
// construction, and judges all ids of the call. The other members are references, so the caller's
// objects must outlive this one.
class Undoer {
 public:
  Undoer(Journal& journal, const ContractGame& game, MemoryWriter& writer,
         const std::optional<GameSession>& attached)
      : journal_(journal),
        game_(game),
        writer_(writer),
        attached_(attached),
        pending_fields_(PendingFields::load(journal)) {}

  // Checks run from cheap to costly: the row's own state, then pending writes, then the process,
  // then the contract in game memory. Each refusal comes before anything is announced or written.
  void undo(std::int64_t id) {
    auto row = journal_get_entry(journal_, id);
    if (!row) return failed(id, row.error().text());
    if (!*row) return failed(id, "no such journal entry");
    const JournalEntry& r = **row;
    if (r.field_kind != "contract_field") return failed(id, "not a contract entry");
    if (r.status != "applied") return failed(id, "already undone");
    // A failed load in the constructor surfaces here, as a failure of each contract row that is
    // still applied.
    if (!pending_fields_) return failed(id, pending_fields_.error().text());
    if (const char* why = pending_fields_->why_pending(id)) return failed(id, why);
    const Identity who = r.identity();
    // A removal is checked against the player's clauses as a whole, since putting an item back
    // moves the items behind it. A field row is checked only against its own attribute.
    if (r.op && *r.op == "remove" ? pending_fields_->holds_contract_clause(who)
                                  : pending_fields_->holds_contract_field(who, r.attr))
      return failed(id, kNotSettledYet);
    if (!written_to_attached(r))
      return failed(id, kOtherProcess);
    auto verified = verify_player_contract(game_, who);
    if (!verified) return failed(id, verified.error().code + ": " + verified.error().detail);
    if (r.op && *r.op == "remove") return reinsert(r, *verified);
    restore_field(r, *verified);
  }

  // Moves the result out, so it is called once, after the last undo.
  RollbackResult take() { return std::move(result_); }

 private:
  bool written_to_attached(const JournalEntry& r) const {
    // A pid can be reused by a later process, so the start time must match too. A row that lacks
    // either value never matches.
    if (!attached_ || !r.proc_pid || !r.proc_started) return false;
    return *r.proc_pid == attached_->pid &&
           static_cast<std::uint64_t>(*r.proc_started) == attached_->started;
  }

  // Writes the old value only while the field still holds the row's new one. For a row that went
  // from 500 to 800, a field at 800 goes back to 500, while a field at 900 is a conflict with 800
  // expected and 900 found.
  void restore_field(const JournalEntry& r, const VerifiedContract& c) {
    auto target = contract_field_target(game_.mem, r, c);
    if (!target) return failed(r.id, target.error().text());
    if (r.width != target->width)
      return failed(r.id, "stale_or_mismatch: stored width differs from journal");
    if (target->current != r.new_raw) return conflict(r.id, r.new_raw, target->current);
    const std::int64_t ids[] = {r.id};
    // The undo is announced in the journal before memory is touched. If the job dies after this
    // point, settling finds a pending 'undo' row and decides from the field's value whether the
    // write happened.
    if (auto announced = announce_undo(journal_, ids); !announced)
      return failed(r.id, "journal_failed: " + announced.error().text());
    bool restored = false;
    auto written = write_contract_field(game_.mem, writer_, target->address, target->width,
                                        target->current, r.old_raw, &restored);
    if (!written) {
      // Not restored, the field may hold anything: the row stays pending for settling.
      if (restored) finish(r.id, &RowOutcomes::settled);
      return failed(r.id, written.error().text());
    }
    mark(r.id, r.old_raw);
  }

  // Puts a removed clause item back at its old index by moving the items behind it one slot up.
  // The list must be exactly as the removal left it, with the same start address and the same
  // signature.
  void reinsert(const JournalEntry& r, const VerifiedContract& c) {
    const auto item =
        r.item && r.item->size() % 2 == 0 ? decode_hex_bytes(*r.item) : std::nullopt;
    if (!item || item->size() != off::kItemSize || !r.post_sig || !r.list_begin || !r.index)
      return failed(r.id, "journal entry lacks removal data");
    if (!r.list || *r.list != "items") return failed(r.id, "unknown list");
    auto list = read_clause_list(game_.mem, c.contract);
    if (!list) return failed(r.id, list.error().code + ": " + list.error().detail);
    const std::size_t n = list->count();
    const std::string_view sig = *r.post_sig;
    // The signature starts with the item count before a colon. It stays 0 if no number can be
    // read, and serves only as the expected count in a conflict report.
    std::uint32_t expected = 0;
    const std::string_view count_text = sig.substr(0, sig.find(':'));
    std::from_chars(count_text.data(), count_text.data() + count_text.size(), expected);
    if (list->begin != static_cast<std::uint64_t>(*r.list_begin) ||
        clause_list_signature(list->bytes) != *r.post_sig)
      return conflict(r.id, expected, static_cast<std::uint32_t>(n));
    const std::size_t p = *r.index;
    // An index equal to the count is valid and puts the item at the end. A list that already has
    // 64 items is not extended.
    if (p > n || n >= 64) return failed(r.id, "stale_or_mismatch: index outside list");
    // The slot just past the last item, which the list will grow into.
    const std::uint64_t slot_at = list->begin + n * off::kItemSize;
    const auto slot = read_exact_bytes(game_.mem, slot_at, off::kItemSize);
    if (!slot) return failed(r.id, "stale_or_mismatch: vacated slot unreadable");
    // The removal zeroed this slot; anything else there now may belong to someone else.
    if (std::any_of(slot->begin(), slot->end(), [](std::byte b) { return b != std::byte{0}; })) {
      // Reports the slot's first word as the value found, or its second word when the first is
      // zero, so the conflict does not show 0 against 0 when either word is set.
      const std::uint32_t amount = u32_at(*slot, 0);
      return conflict(r.id, 0, amount != 0 ? amount : u32_at(*slot, 4));
    }
    std::vector<std::byte> tail(list->bytes.begin() + static_cast<std::ptrdiff_t>(p * off::kItemSize),
                                list->bytes.end());
    // One step covers the tail and the free slot, so old and new bytes have equal length. With
    // items A B C and X going back to index 1, the old bytes are B C and an empty slot, the new
    // ones X B C, and the list reads A X B C.
    WriteStep shift;
    shift.address = list->begin + p * off::kItemSize;
    shift.old_bytes = tail;
    shift.old_bytes.insert(shift.old_bytes.end(), slot->begin(), slot->end());
    shift.new_bytes = *item;
    shift.new_bytes.insert(shift.new_bytes.end(), tail.begin(), tail.end());
    const std::uint64_t end = list->end;
    // Items are written before the end pointer, so the new end does not cover a slot that is still
    // empty. Each step lists old bytes, new bytes, then address. The capacity step also has the
    // old end as its old value, so the plan describes a list without spare room.
    const std::vector<WriteStep> steps = {
        shift,
        {raw_word(end), raw_word(end + 8), c.contract + off::kItemsEnd},
        {raw_word(end), raw_word(end + 8), c.contract + off::kItemsCapacity},
    };
    // The whole plan is stored with the row first. Settling parses it to tell whether all, none or
    // part of the steps were written, and rolls back a partial one.
    if (auto announced = announce_undo_plan(journal_, r.id, write_plan_text(steps)); !announced)
      return failed(r.id, "journal_failed: " + announced.error().text());
    WritePlanFailure failure;
    const std::uint64_t begin = list->begin;
    auto run = run_write_plan(game_.mem, writer_, steps, [&] {
      return check_list_after_reinsert(game_.mem, c.contract, begin, n, p, *item);
    }, &failure);
    if (!run) {
      // After a complete rollback the row counts as applied again. Otherwise it stays pending, so
      // that settling can judge the list from the stored plan.
      if (failure.rollback == "restored") finish(r.id, &RowOutcomes::settled);
      return failed(r.id, failure.message + "; list " +
                              (failure.rollback == "restored" ? "restored" : "NOT restored"));
    }
    mark(r.id, u32_at(*item, 0));
  }

  // Builds the eight bytes of a 64-bit pointer from two 32-bit halves, low half first, as the
  // game's memory holds it.
  static std::vector<std::byte> raw_word(std::uint64_t value) {
    std::vector<std::byte> out = raw_bytes(static_cast<std::uint32_t>(value), 4);
    const auto high = raw_bytes(static_cast<std::uint32_t>(value >> 32), 4);
    out.insert(out.end(), high.begin(), high.end());
    return out;
  }

  // The game holds the old value again. When this second commit fails the row stays pending
  // and is settled as undone by the next writing job, so it is answered restored all the same.
  void mark(std::int64_t id, std::uint32_t restored_raw) {
    finish(id, &RowOutcomes::undone);
    result_.restored.push_back({id, restored_raw});
  }
  // The member pointer picks which outcome list the id goes into, so one helper serves both undone
  // rows and rows that stand as applied.
  void finish(std::int64_t id, std::vector<std::int64_t> RowOutcomes::*list) {
    (void)commit_row_outcome(journal_, id, list);
  }
  void failed(std::int64_t id, std::string reason) {
    result_.failed.push_back({id, std::move(reason)});
  }
  void conflict(std::int64_t id, std::uint32_t expected, std::uint32_t current) {
    result_.conflicts.push_back({id, expected, current, std::nullopt});
  }

  Journal& journal_;
  const ContractGame& game_;
  MemoryWriter& writer_;
  const std::optional<GameSession>& attached_;
  // Fields whose earlier writes the settle before this call left pending: not written over.
  Result<PendingFields> pending_fields_;
  RollbackResult result_;
};

}  // namespace

RollbackResult undo_contract_entries(Journal& journal, const ContractGame& game,
                                         MemoryWriter& writer,
                                         const std::optional<GameSession>& attached,
                                         std::vector<std::int64_t> ids) {
  // Newest first, so several edits of one field unwind in turn. With id 1 changing 500 to 600 and
  // id 2 changing 600 to 700, undoing 2 and then 1 ends at 500. In the other order, id 1 would
  // find 700 instead of 600 and report a conflict.
  std::sort(ids.begin(), ids.end(), std::greater<>());
  Undoer undoer(journal, game, writer, attached);
  for (const std::int64_t id : ids) undoer.undo(id);
  return undoer.take();
}

}  // namespace fm_core
