// contract_plan.cpp — verification, clause cells, change and removal plans, and the preview
// answer. Usual case per edit: one identity lookup, one player decode, a 76-byte contract read
// and the three list reads. Runs on a blocking worker; holds no lock; reads only.
#include "fm_core/contracts/contract_plan.hpp"

#include <cstdio>

#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/player_identity.hpp"

namespace fm_core {

namespace off = contract_offsets;

namespace {

// Marks a disagreement between the game's memory and what the caller expected: another player, a
// vanished entry, a changed list. Faults of the contract object itself use not_linked instead.
CodedError mismatch(std::string message) {
  return make_error("stale_or_mismatch", std::move(message));
}

std::string hex_of(std::uint64_t value) {
  // A 64-bit value has at most 16 hex digits, 17 characters with the terminator. The result is
  // lower case, without prefix or leading zeros.
  char buf[20];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
  return buf;
}

// The bytes of a list whose begin and end words sit at `begin_at` and `end_at`, with its begin.
struct RawList {
  // Kept beside the bytes because a cell's address in the game is this value plus the offset in
  // the copy.
  std::uint64_t begin = 0;
  std::vector<std::byte> bytes;
};
// An empty list, a null begin, an odd length and a failed read all give nullopt, so callers cannot
// tell "no entries" from "unreadable". With 8-byte items a span of 20 is refused, since 20 % 8
// leaves 4.
std::optional<RawList> read_raw_list(const MemoryReader& mem, std::uint64_t begin_at,
                                     std::uint64_t end_at, std::uint64_t item,
                                     std::uint64_t max_span) {
  const auto begin = read_word(mem, begin_at);
  const auto end = read_word(mem, end_at);
  // The order of the two words is checked before subtracting: unsigned arithmetic would turn a
  // reversed pair into a huge span.
  if (!begin || !end || *begin == 0 || *end < *begin) return std::nullopt;
  const std::uint64_t span = *end - *begin;
  // The limit applies before the read, so garbage pointers cannot cause an enormous copy.
  if (span == 0 || span > max_span || span % item != 0) return std::nullopt;
  auto bytes = read_exact_bytes(mem, *begin, span);
  if (!bytes) return std::nullopt;
  return RawList{*begin, std::move(*bytes)};
}

// Keeps an entry that could not be described in the list, with its raw amount and a factor of 1.
// All such cells share one key, so choosing among several takes an index.
ClauseCell unknown_cell(std::uint64_t address, std::uint32_t raw) {
  return ClauseCell{"unknown", "unknown", address, 1.0, raw, 4};
}

}  // namespace

// Goes from identity to player address, then checks the object there again before following its
// contract pointer, since the lookup may rest on an index built before the object changed.
// Failures up to the identity check say mismatch, later ones not_linked. On success all values
// come from a single read of the contract head.
Result<VerifiedContract> verify_player_contract(const ContractGame& game,
                                                const Identity& identity) {
  // Each object is read in one piece (the player's block holds its class table, names, birth and
  // contract pointer; the contract's first 76 bytes its class table, wage and dates), so a batch
  // of many edits pays two reads per edit, and the name strings where the call keeps no cache.
  // A piece that cannot be read falls back to the single word, so every failure keeps its own
  // message.
  auto player = game.players.find(identity);
  if (!player) return fail(std::move(player).error());
  const auto block = read_exact_bytes(game.mem, *player, player_layout::kBlockSize);
  const auto vtable =
      block ? std::optional(read_or<std::uint64_t>(*block, 0)) : read_word(game.mem, *player);
  if (!vtable || *vtable != game.player_vtable) return fail(mismatch("player vtable mismatch"));
  // Used only when the call brings no name cache, and dropped at the end of this check.
  NameCells fresh;
  // The missing block is tested first below. A player whose vtable word alone was readable
  // therefore fails as an identity mismatch, and the contract pointer is taken only from a block
  // that was read.
  Identity found;
  if (!block || !identity_from_block(game.mem, *player, *block, game.names ? *game.names : fresh,
                                     found) ||
      found != identity)
    return fail(mismatch("player identity mismatch"));
  const auto contract = read_or<std::uint64_t>(*block, off::kPlayerContract);
  if (contract == 0) return fail(not_linked("no contract"));
  const auto head = read_exact_bytes(game.mem, contract, off::kBlock);
  const auto contract_vtable =
      head ? std::optional(read_or<std::uint64_t>(*head, 0)) : read_word(game.mem, contract);
  if (!contract_vtable || *contract_vtable != game.contract_vtable)
    return fail(not_linked("contract vtable mismatch"));
  // Reached when the class table word was readable on its own but the full head was not; the
  // fields below need the head.
  if (!head) return fail(not_linked("contract unreadable"));
  VerifiedContract out;
  out.contract = contract;
  out.wage_raw = u32_at(*head, off::kWage);
  // Stored with all 16 bits, because the field holds more than the day; a start edit needs the
  // other bits to put them back.
  out.start_day_field = u16_at(*head, off::kStart);
  out.start_year = u16_at(*head, off::kStart + 2);
  out.end_day = u16_at(*head, off::kEnd);
  out.end_year = u16_at(*head, off::kEnd + 2);
  // A date that cannot be formatted at either end rejects the whole contract, so the plans never
  // compare or display one.
  if (!format_game_date(out.end_day, out.end_year) ||
      !format_game_date(out.start().day, out.start_year))
    return fail(not_linked("contract dates out of range"));
  return out;
}

// Collects the editable values of three lists in a fixed order: items, wins, awards. That order
// matters, as find_clause_cell numbers cells of equal key by it. A list that is absent or
// unreadable adds nothing and does not stop the others, so the result may be empty without an
// error.
std::vector<ClauseCell> read_clause_cells(const MemoryReader& mem, std::uint64_t contract) {
  std::vector<ClauseCell> cells;
  if (auto items = read_raw_list(mem, contract + off::kItemsBegin, contract + off::kItemsEnd,
                                 off::kItemSize, off::kMaxItemSpan)) {
    for (std::size_t at = 0; at < items->bytes.size(); at += off::kItemSize) {
      const std::uint64_t address = items->begin + at;
      const std::uint32_t amount = u32_at(items->bytes, at);
      // The upper half is the type and the lower half a parameter. A word of 0x000D0002 gives type
      // 13 and parameter 2, so a money amount there uses MONEY_FACTOR.
      const std::uint32_t word = u32_at(items->bytes, at + 4);
      const Clause clause = describe_clause(amount, word);
      const auto type = word >> 16;
      const auto param = static_cast<std::uint16_t>(word & 0xFFFF);
      if (clause.unit == "money") {
        const double factor = (type == 13 || type == 19) ? MONEY_FACTOR : CLAUSE_MONEY_FACTOR;
        cells.push_back({clause.kind, "money", address, factor, amount, 4});
        // One item of type 0 yields two cells, its amount and its expiry date, so there can be
        // more cells than items.
        if (type == 0) cells.push_back({"min_release_fee_expiry", "date", address + 4, 1.0, param, 2});
      } else if (clause.unit == "percent" || clause.unit == "years") {
        // Here the value is the parameter, not the amount. The width of 2 keeps a write off the
        // type, which lies in the next two bytes.
        cells.push_back({clause.kind, clause.unit, address + 4, 1.0, param, 2});
      } else {
        cells.push_back(unknown_cell(address, amount));
      }
    }
  }
  // The number at offset 20 becomes part of the key and the amount follows at 24. A number of 57
  // gives "competition_win:57", so wins with different numbers need no index.
  if (auto wins = read_raw_list(mem, contract + off::kWinsBegin, contract + off::kWinsEnd,
                                off::kWinSize, off::kMaxWinSpan)) {
    for (std::size_t at = 0; at < wins->bytes.size(); at += off::kWinSize)
      cells.push_back({"competition_win:" + std::to_string(u32_at(wins->bytes, at + 20)), "money",
                       wins->begin + at + 24, CLAUSE_MONEY_FACTOR, u32_at(wins->bytes, at + 24), 4});
  }
  // Awards sit one pointer further away: the contract points to a holder whose first two words are
  // the list's begin and end. A null holder means no awards to read.
  const auto holder = read_word(mem, contract + off::kAwardHolder);
  if (holder && *holder != 0) {
    if (auto awards =
            read_raw_list(mem, *holder, *holder + 8, off::kAwardSize, off::kMaxAwardSpan)) {
      for (std::size_t at = 0; at < awards->bytes.size(); at += off::kAwardSize) {
        const auto award = read_or<std::uint64_t>(awards->bytes, at);
        const std::uint64_t address = awards->begin + at + 8;
        const std::uint32_t amount = u32_at(awards->bytes, at + 8);
        // The award pointer must lead to readable memory before it may serve as a key. That key is
        // an address, so it names the award only while the object stays where it is.
        if (award != 0 && read_word(mem, award))
          cells.push_back({"award:" + hex_of(award), "money", address, CLAUSE_MONEY_FACTOR, amount, 4});
        else
          cells.push_back(unknown_cell(address, amount));
      }
    }
  }
  return cells;
}

// The index is zero-based and counts only cells with this key. With two matches, index 1 returns
// the second, index 2 is a mismatch, and no index is out_of_range because the choice would be
// ambiguous.
Result<ClauseCell> find_clause_cell(std::span<const ClauseCell> cells, std::string_view kind,
                                    std::optional<std::uint64_t> index) {
  std::vector<const ClauseCell*> matches;
  for (const ClauseCell& cell : cells)
    if (cell.key == kind) matches.push_back(&cell);
  const std::string name(kind);
  if (matches.empty()) return fail(mismatch("no '" + name + "' entry"));
  if (index) {
    if (*index >= matches.size()) return fail(mismatch("no '" + name + "' entry at that index"));
    return *matches[*index];
  }
  if (matches.size() > 1)
    return fail("out_of_range",
                "'" + name + "' occurs " + std::to_string(matches.size()) + " times; give #index");
  return *matches.front();
}

// Parses the edit before reading the game, so bad input fails without touching memory. Each branch
// fills the address, the raw value now there, the raw value to write and the three display texts.
// Nothing is written here.
Result<ContractChangePlan> preview_contract_edit(const ContractGame& game, const ContractEdit& edit,
                                                 const BatchDateIndex& dates) {
  auto target = resolve_contract_edit(edit);
  if (!target) return fail(std::move(target).error());
  auto verified = verify_player_contract(game, edit.identity);
  if (!verified) return fail(std::move(verified).error());
  const VerifiedContract& c = *verified;

  ContractChangePlan plan;
  // The other end of the contract as this batch leaves it; the plan notes which edit set it.
  auto companion = [&](std::string_view field, ContractDate live) {
    // Suppose a contract ends in 2025 and one batch moves its start to 2026 and its end to 2028.
    // The start is checked against 2028 and passes, where the live end would have refused it.
    const auto set = dates.find(edit.identity, field);
    if (!set) return live;
    plan.companion = set->position;
    plan.companion_date = set->date;
    return set->date;
  };
  if (const auto* wage = std::get_if<SetWage>(&*target)) {
    plan.address = c.contract + off::kWage;
    plan.old_raw = c.wage_raw;
    plan.new_raw = wage->raw;
    plan.old_display = display_wage(plan.old_raw);
    // The new display comes from the typed text and the written display from the raw value, so any
    // rounding on the way to the game's unit shows as a difference between them.
    plan.new_display = display_typed_wage(edit.value);
    plan.written_display = display_wage(plan.new_raw);
    return plan;
  }
  if (const auto* start = std::get_if<SetStart>(&*target)) {
    // Dates are packed with the day in the low half and the year in the high half: day 181 of 2025
    // is 0x07E900B5.
    const ContractDate date{static_cast<std::uint16_t>(start->date & 0xFFFF),
                            static_cast<std::uint16_t>(start->date >> 16)};
    auto order = check_date_order(date, companion("end", c.end()));
    if (!order) return fail(std::move(order).error());
    plan.address = c.contract + off::kStart;
    // Built from the unmasked field, so it equals the four bytes in memory rather than just the
    // visible date.
    plan.old_raw = c.start_day_field + (static_cast<std::uint32_t>(c.start_year) << 16);
    // Only the day bits are replaced; the rest of the field is carried over from the live value,
    // or changing the date would wipe them.
    const auto day_field = static_cast<std::uint16_t>(
        (c.start_day_field & ~off::kStartDayMask) | (date.day & off::kStartDayMask));
    plan.new_raw = day_field + (static_cast<std::uint32_t>(date.year) << 16);
    plan.old_display = display_date(c.start());
    plan.new_display = plan.written_display = display_date(date);
    return plan;
  }
  if (const auto* end = std::get_if<SetEnd>(&*target)) {
    const ContractDate date{static_cast<std::uint16_t>(end->date & 0xFFFF),
                            static_cast<std::uint16_t>(end->date >> 16)};
    // The same order check with the roles swapped: the start comes from the batch if it sets one,
    // otherwise from the contract.
    auto order = check_date_order(companion("start", c.start()), date);
    if (!order) return fail(std::move(order).error());
    plan.address = c.contract + off::kEnd;
    plan.old_raw = c.end().packed();
    plan.new_raw = date.packed();
    plan.old_display = display_date(c.end());
    plan.new_display = plan.written_display = display_date(date);
    return plan;
  }
  if (const auto* clause = std::get_if<SetClause>(&*target)) {
    // The full list is built even for one clause, because an index and the count stored in
    // plan.cell both refer to all cells.
    const std::vector<ClauseCell> cells = read_clause_cells(game.mem, c.contract);
    auto cell = find_clause_cell(cells, clause->kind, clause->index);
    if (!cell) return fail(std::move(cell).error());
    // Validation and both raw displays use the live start date, even if another edit in the batch
    // moves it.
    auto raw = validate_clause_value(*cell, edit.value, c.start());
    if (!raw) return fail(std::move(raw).error());
    plan.address = cell->address;
    // Clause cells are 4 or 2 bytes wide, so the width has to come from the cell found.
    plan.width = cell->width;
    plan.old_raw = cell->raw;
    plan.new_raw = *raw;
    plan.old_display = display_cell_value(*cell, plan.old_raw, c.start());
    plan.written_display = display_cell_value(*cell, plan.new_raw, c.start());
    plan.new_display = display_typed_value(edit.value);
    plan.cell = CellRef{cell->key, cells.size()};
    return plan;
  }
  // Any target without a branch above ends here; plan_clause_removal handles removals.
  return fail("unknown_field", "removal is planned separately");
}

// Joins the item count and the second word of every item, leaving the amounts out. Two items with
// words 0x00130005 and 0x00000000 give "2:00130005,00000000"; an empty list gives "0:". A changed
// amount keeps the signature, while a changed type, parameter, order or count alters it.
std::string clause_list_signature(std::span<const std::byte> items) {
  const std::size_t count = items.size() / off::kItemSize;
  std::string out = std::to_string(count) + ":";
  for (std::size_t i = 0; i < count; ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", u32_at(items, i * off::kItemSize + 4));
    if (i != 0) out += ',';
    out += word;
  }
  return out;
}

// Writes two lower-case digits per byte in memory order, so an 8-byte item becomes 16 characters.
std::string bytes_to_hex(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::byte b : bytes) {
    out += kDigits[std::to_integer<unsigned>(b) >> 4];
    out += kDigits[std::to_integer<unsigned>(b) & 0xF];
  }
  return out;
}

// Accepts both letter cases. An odd length or a bad digit rejects the whole text, and empty text
// gives an empty vector.
std::optional<std::vector<std::byte>> decode_hex_bytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::byte> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    // A plus sign may take the place of the high digit: "+7" decodes to 7, while "7+" is refused.
    if (text[i] == '+') {
      value = digit(text[i + 1]);
    } else {
      const int high = digit(text[i]);
      const int low = digit(text[i + 1]);
      // The -1 from either digit must be caught before combining, or it would blend into a
      // plausible number. "1f" gives 1 * 16 + 15 = 31.
      value = high < 0 || low < 0 ? -1 : high * 16 + low;
    }
    if (value < 0) return std::nullopt;
    out.push_back(static_cast<std::byte>(value));
  }
  return out;
}

std::uint32_t item_amount(std::span<const std::byte> item) { return u32_at(item, 0); }

// Works out a removal without writing: finds the item, compares it with what the preview showed if
// the edit carries that, and records the list before and after. Only the item list is searched;
// wins and awards cannot be removed here.
Result<ClauseRemovalPlan> plan_clause_removal(const ContractGame& game, const ContractEdit& edit) {
  auto target = resolve_contract_edit(edit);
  if (!target) return fail(std::move(target).error());
  const auto* removal = std::get_if<RemoveClause>(&*target);
  if (!removal) return fail("unknown_field", "not a removal");
  auto verified = verify_player_contract(game, edit.identity);
  if (!verified) return fail(std::move(verified).error());
  auto list = read_clause_list(game.mem, verified->contract);
  if (!list) return fail(std::move(list).error());

  std::optional<std::size_t> position;
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < list->count(); ++i) {
    const std::size_t at = i * off::kItemSize;
    if (describe_clause(u32_at(list->bytes, at), u32_at(list->bytes, at + 4)).kind != removal->kind)
      continue;
    // The counter advances on matching kinds only. For kinds A, B, A and index 1 it reads 0 at the
    // first item and 1 at the third, so the position is 2.
    if (seen++ == removal->index) {
      position = i;
      break;
    }
  }
  if (!position) return fail(mismatch("no '" + removal->kind + "' entry at that index"));

  ClauseRemovalPlan plan;
  const std::size_t at = *position * off::kItemSize;
  plan.item_bytes.assign(list->bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         list->bytes.begin() + static_cast<std::ptrdiff_t>(at + off::kItemSize));
  plan.sig = clause_list_signature(list->bytes);
  // Without an expected value the comparison is skipped and the current item is taken as it is.
  if (edit.expected_old) {
    const auto* item = std::get_if<ExpectedItem>(&*edit.expected_old);
    if (!item) return fail(mismatch("expected_old has the wrong type"));
    const std::string hex = bytes_to_hex(plan.item_bytes);
    // Lengths are compared first, which keeps the loop inside both strings.
    bool same_bytes = item->bytes.size() == hex.size();
    for (std::size_t i = 0; same_bytes && i < hex.size(); ++i) {
      char c = item->bytes[i];
      // bytes_to_hex writes lower case, so the sent text is folded to match; hex in capitals still
      // counts as equal.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same_bytes = c == hex[i];
    }
    // Both tests are needed: the bytes catch a changed amount in this item, the signature catches
    // entries added, removed or reordered elsewhere.
    if (!same_bytes || item->sig != plan.sig)
      return fail(mismatch("clause list or item changed since preview"));
  }
  // Works on a copy because the plan also keeps the untouched list. Taking the first item out of
  // "2:00130005,00000000" leaves the signature "1:00000000".
  std::vector<std::byte> rest = list->bytes;
  rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(at),
             rest.begin() + static_cast<std::ptrdiff_t>(at + off::kItemSize));
  plan.post_sig = clause_list_signature(rest);
  // This is a second read of the game, which may have changed the list since the first. The size
  // test keeps the erase within bounds.
  std::vector<Clause> now = read_contract_items(game.mem, verified->contract);
  if (now.size() <= *position) return fail(mismatch("clause list unreadable"));
  now.erase(now.begin() + static_cast<std::ptrdiff_t>(*position));
  plan.after = std::move(now);
  // Moved only now, after the signatures and the copy have used the bytes; code added below must
  // read plan.items instead.
  plan.items = std::move(list->bytes);
  plan.list_begin = list->begin;
  plan.list_end = list->end;
  plan.kind = removal->kind;
  plan.contract = verified->contract;
  plan.position = *position;
  plan.index = removal->index;
  return plan;
}

namespace {

// Turns one edit into one JSON object. A failure is reported inside that object, so the other
// edits of the batch still get their answers.
void write_preview_item(std::string& out, const ContractGame& game, const ContractEdit& edit,
                        const BatchDateIndex& dates) {
  JsonObjectWriter w(out);
  write_contract_edit_json(w.key("edit"), edit);
  // Writes the same display and raw keys as a successful set, but as null, so a reader finds them
  // in either case.
  auto failed = [&](const CodedError& error) {
    w.key("resolved") += "false";
    for (const char* key : {"old_display", "old_raw", "old_width", "new_display", "written_display"})
      w.key(key) += "null";
    append_json_string(w.key("error"), error.code);
    append_json_string(w.key("op"), contract_op_name(edit.op));
  };
  if (edit.op == ContractOp::Set) {
    auto plan = preview_contract_edit(game, edit, dates);
    if (!plan) {
      failed(plan.error());
    } else {
      w.key("resolved") += "true";
      append_json_string(w.key("old_display"), plan->old_display);
      w.key("old_raw") += std::to_string(plan->old_raw);
      w.key("old_width") += std::to_string(plan->width);
      append_json_string(w.key("new_display"), plan->new_display);
      append_json_string(w.key("written_display"), plan->written_display);
      append_json_string(w.key("op"), "set");
    }
  } else {
    auto plan = plan_clause_removal(game, edit);  // resolves first: an add fails there
    if (!plan) {
      failed(plan.error());
    } else {
      const Clause removed = describe_clause(item_amount(plan->item_bytes),
                                             u32_at(plan->item_bytes, 4));
      w.key("resolved") += "true";
      append_json_string(w.key("old_display"),
                         removed.name + ": " + shortest_decimal(removed.value));
      // The raw value is the amount alone although the width says 8; the complete item is in
      // old_bytes.
      w.key("old_raw") += std::to_string(item_amount(plan->item_bytes));
      w.key("old_width") += "8";
      append_json_string(w.key("new_display"), "removed");
      append_json_string(w.key("written_display"), "removed");
      append_json_string(w.key("op"), contract_op_name(edit.op));
      write_clause_list_json(w.key("after"), plan->after);
      // These two are what plan_clause_removal compares when an edit brings them back as its
      // expected old value.
      append_json_string(w.key("old_bytes"), bytes_to_hex(plan->item_bytes));
      append_json_string(w.key("sig"), plan->sig);
    }
  }
  w.close();
}

}  // namespace

std::string contract_preview_json(const ContractGame& game, std::span<const ContractEdit> edits) {
  // Built from all edits before the first item is written, so an edit also sees a date set by a
  // later one. Answers keep the order of the edits, and an empty batch gives an empty items array.
  const BatchDateIndex dates(edits);
  std::string out = R"({"items":[)";
  for (std::size_t i = 0; i < edits.size(); ++i) {
    if (i != 0) out += ',';
    write_preview_item(out, game, edits[i], dates);
  }
  out += "]}";
  return out;
}

}  // namespace fm_core
