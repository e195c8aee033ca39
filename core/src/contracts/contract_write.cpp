// contract_write.cpp — checked field writes and write plans with rollback. Every write goes
// through the job's own write handle and is read back through its read handle; nothing is
// retried. A failure leaves either the earlier bytes (said as "restored") or, when even the
// rollback failed, a mixture (said as "NOT restored" / "not_restored").
#include "fm_core/contracts/contract_write.hpp"

#include <algorithm>
#include <charconv>

#include "fm_core/common/test_point.hpp"

namespace fm_core {

namespace off = contract_offsets;

// Lowest byte first, so raw 0x1234 with width 2 becomes 34 12. Bits above the width are dropped
// without a word. The width must not exceed 4, since shifting a 32-bit value by 32 or more is
// undefined.
std::vector<std::byte> raw_bytes(std::uint32_t raw, std::size_t width) {
  std::vector<std::byte> out(width);
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::byte>((raw >> (8 * i)) & 0xFF);
  return out;
}

namespace {

std::vector<std::byte> word_bytes(std::uint64_t value) {
  std::vector<std::byte> out(8);
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
  return out;
}

// Writes `bytes` and reads them back: true when the write reported every byte and the read-back
// equals them.
bool write_checked(const MemoryReader& mem, MemoryWriter& writer, std::uint64_t address,
                   std::span<const std::byte> bytes, bool* write_ok = nullptr) {
  // The read-back happens only after a write that reported success. Both failures return false,
  // and `write_ok` is what lets a caller tell a failed write from a mismatch.
  const bool written = write_bytes(writer, address, bytes);
  if (write_ok) *write_ok = written;
  const auto back = written ? read_exact_bytes(mem, address, bytes.size()) : std::nullopt;
  test_point("game_write");
  return back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end());
}

// A view into `items`, valid only while that vector lives and is not resized. The caller keeps
// first <= last <= the item count.
std::span<const std::byte> item_range(const std::vector<std::byte>& items, std::size_t first,
                                      std::size_t last) {  // items [first, last)
  return std::span(items).subspan(first * off::kItemSize, (last - first) * off::kItemSize);
}

}  // namespace

// `old_raw` is taken from the caller and not read from the game first, so it must be the value the
// field really held. `restored_out` is set only once the new value has failed; on success or a
// refused width it keeps what the caller put there.
Status write_contract_field(const MemoryReader& mem, MemoryWriter& writer, std::uint64_t address,
                            std::uint8_t width, std::uint32_t old_raw, std::uint32_t new_raw,
                            bool* restored_out) {
  if (width != 1 && width != 2 && width != 4) return fail("unsupported width");
  bool wrote = false;
  if (write_checked(mem, writer, address, raw_bytes(new_raw, width), &wrote)) return ok();
  // The old value goes back even when the write itself reported failure, because some of its bytes
  // may have landed.
  const bool restored = write_checked(mem, writer, address, raw_bytes(old_raw, width));
  if (restored_out) *restored_out = restored;
  return fail(std::string(wrote ? "readback mismatch" : "write failed") + "; earlier value " +
              (restored ? "restored" : "NOT restored"));
}

// Needs at least one item and position < n, or n - 1 wraps around. With items A B C D and position
// 1, C D is written over B C, both list pointers drop by 8, and the fourth slot is zeroed. No two
// steps touch the same bytes, so each can be checked or rolled back on its own.
std::vector<WriteStep> plan_clause_removal_writes(const ClauseRemovalPlan& plan) {
  const std::size_t n = plan.items.size() / off::kItemSize;
  const std::size_t t = plan.position;
  const std::uint64_t end = plan.list_end;
  std::vector<WriteStep> steps;
  // Removing the last item leaves nothing to shift, and the plan starts with the pointers.
  if (t + 1 < n) {
    const auto old_part = item_range(plan.items, t, n - 1);
    const auto new_part = item_range(plan.items, t + 1, n);
    steps.push_back({{old_part.begin(), old_part.end()},
                     {new_part.begin(), new_part.end()},
                     plan.list_begin + t * off::kItemSize});
  }
  steps.push_back({word_bytes(end), word_bytes(end - 8), plan.contract + off::kItemsEnd});
  // The old bytes recorded here are `end` too, so the plan fits only a list whose capacity pointer
  // equals its end pointer; a rollback writes that value back.
  steps.push_back({word_bytes(end), word_bytes(end - 8), plan.contract + off::kItemsCapacity});
  // The slot is cleared after the end pointer has moved below it, so the list does not show a
  // zeroed item between two writes.
  const auto last = item_range(plan.items, n - 1, n);
  steps.push_back({{last.begin(), last.end()},
                   std::vector<std::byte>(off::kItemSize),
                   plan.list_begin + (n - 1) * off::kItemSize});
  return steps;
}

bool roll_back_steps(const MemoryReader& mem, MemoryWriter& writer,
                     std::span<const WriteStep> steps) {
  bool all = true;
  // Newest step first. The write stands before `&& all`, so a failed step does not stop the
  // earlier ones from being put back.
  for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    all = write_checked(mem, writer, it->address, it->old_bytes) && all;
  return all;
}

// `failure` must not be null; it is filled only when the plan fails. An empty plan goes straight
// to `check`.
Result<void> run_write_plan(const MemoryReader& mem, MemoryWriter& writer,
                            std::span<const WriteStep> steps, const ListCheck& check,
                            WritePlanFailure* failure) {
  for (std::size_t k = 0; k < steps.size(); ++k) {
    bool wrote = false;
    if (write_checked(mem, writer, steps[k].address, steps[k].new_bytes, &wrote)) {
      test_point("plan_step");
      continue;
    }
    // k + 1 takes in the failing step, which may be partly written: a failure at the third write
    // puts back steps 3, 2 and 1.
    const bool restored = roll_back_steps(mem, writer, steps.first(k + 1));
    *failure = {std::string(wrote ? "readback mismatch" : "write failed") + " at write " +
                    std::to_string(k + 1),
                restored ? "restored" : "not_restored"};
    return fail(failure->message);
  }
  // Matching bytes alone are not enough: the list must also pass as a whole, or all steps are
  // undone.
  if (check()) return ok();
  const bool restored = roll_back_steps(mem, writer, steps);
  *failure = {"list check after write failed", restored ? "restored" : "not_restored"};
  return fail(failure->message);
}

// One step reads address:old:new in hex without a prefix, and steps are joined by ';'. Address
// 0x1f0 going from 05 to 07 gives 1f0:05:07.
std::string write_plan_text(std::span<const WriteStep> steps) {
  std::string out;
  for (const WriteStep& step : steps) {
    if (!out.empty()) out += ';';
    char address[24];
    const auto end = std::to_chars(address, address + sizeof address, step.address, 16).ptr;
    out.append(address, end);
    out += ':' + bytes_to_hex(step.old_bytes) + ':' + bytes_to_hex(step.new_bytes);
  }
  return out;
}

// The inverse of write_plan_text, all or nothing: one bad step rejects the whole text, as does an
// empty text. A single ';' at the end is accepted.
std::optional<std::vector<WriteStep>> parse_write_plan(std::string_view text) {
  std::vector<WriteStep> steps;
  while (!text.empty()) {
    const std::size_t cut = text.find(';');
    const std::string_view part = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
    const std::size_t a = part.find(':');
    // A missing first colon makes `b` npos as well, so one test covers both.
    const std::size_t b = a == std::string_view::npos ? a : part.find(':', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    WriteStep step;
    const auto [end, error] = std::from_chars(part.data(), part.data() + a, step.address, 16);
    // from_chars stops at the first character that is not a hex digit, so the end must be compared
    // too, or 1fz would pass as 1f.
    if (error != std::errc() || end != part.data() + a) return std::nullopt;
    auto old_bytes = decode_hex_bytes(part.substr(a + 1, b - a - 1));
    auto new_bytes = decode_hex_bytes(part.substr(b + 1));
    // Equal lengths matter later: write_plan_state reads as many bytes as `new_bytes` has and
    // compares `old_bytes` over that same length.
    if (!old_bytes || !new_bytes || old_bytes->size() != new_bytes->size() || old_bytes->empty())
      return std::nullopt;
    step.old_bytes = std::move(*old_bytes);
    step.new_bytes = std::move(*new_bytes);
    steps.push_back(std::move(step));
  }
  if (steps.empty()) return std::nullopt;
  return steps;
}

// A step whose old and new bytes are equal counts for both sides, so it never turns a finished or
// untouched plan into kPart. If every step is like that, or there are none, the answer is kAllNew.
PlanState write_plan_state(const MemoryReader& mem, std::span<const WriteStep> steps) {
  bool all_new = true;
  bool all_old = true;
  for (const WriteStep& step : steps) {
    const auto now = read_exact_bytes(mem, step.address, step.new_bytes.size());
    if (!now) return PlanState::kNeither;
    const bool is_new = std::equal(now->begin(), now->end(), step.new_bytes.begin());
    const bool is_old = std::equal(now->begin(), now->end(), step.old_bytes.begin());
    if (!is_new && !is_old) return PlanState::kNeither;
    all_new = all_new && is_new;
    all_old = all_old && is_old;
  }
  if (all_new) return PlanState::kAllNew;
  if (all_old) return PlanState::kAllOld;
  return PlanState::kPart;
}

bool check_list_after_removal(const MemoryReader& mem, std::uint64_t contract, std::uint64_t begin,
                              const std::string& post_sig) {
  const auto list = read_clause_list(mem, contract);
  return list && list->begin == begin && clause_list_signature(list->bytes) == post_sig;
}

// `count` is the number of items before the reinsertion, and `position` must be at most `count`.
// The size test comes first so that the slice below stays inside the list.
bool check_list_after_reinsert(const MemoryReader& mem, std::uint64_t contract,
                               std::uint64_t begin, std::size_t count, std::size_t position,
                               std::span<const std::byte> item) {
  const auto list = read_clause_list(mem, contract);
  if (!list || list->begin != begin || list->bytes.size() != (count + 1) * off::kItemSize)
    return false;
  const auto at = std::span(list->bytes).subspan(position * off::kItemSize, off::kItemSize);
  return std::equal(at.begin(), at.end(), item.begin(), item.end());
}

}  // namespace fm_core
