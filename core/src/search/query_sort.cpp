// query_sort.cpp — the stable sorts of the search and the value names that sorts and attribute
// bounds read. The engine turns every order into one integer key per match (a rank from the
// index, a value, or a flipped rank for descending orders that keep equal keys in list order) and
// sorts (key, row) pairs stably; the match-list sorts below compare players directly and serve
// callers without an index.
#include <algorithm>
#include <bit>

#include "fm_core/search/query.hpp"
#include "query_internal.hpp"

namespace fm_core {
namespace query_detail {
namespace {

constexpr unsigned kDigitBits = 11;
constexpr std::uint32_t kDigitMask = (1u << kDigitBits) - 1;

template <class T, class Before>
void insertion_sort(std::vector<T>& items, Before before) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    T item = items[i];
    std::size_t j = i;
    while (j > 0 && before(item, items[j - 1])) {  // never past an equal one
      items[j] = items[j - 1];
      --j;
    }
    items[j] = item;
  }
}

// Insertion sort below 21 entries, merge sort from 21 on: the same stable order either way.
template <class T, class Before>
void stable_sort_small_or_merge(std::vector<T>& items, Before before) {
  if (items.size() < 2) return;
  if (items.size() <= 20) insertion_sort(items, before);
  else std::stable_sort(items.begin(), items.end(), before);
}

}  // namespace

void stable_sort_by_key(std::vector<KeyedMatch>& items, std::uint32_t max_key) {
  if (items.size() < 2 || max_key == 0) return;
  if (items.size() <= 20) {
    insertion_sort(items, [](const KeyedMatch& a, const KeyedMatch& b) { return a.key < b.key; });
    return;
  }
  std::vector<KeyedMatch> buffer(items.size());
  const unsigned bits = static_cast<unsigned>(std::bit_width(max_key));
  for (unsigned shift = 0; shift < bits; shift += kDigitBits) {
    std::vector<std::size_t> starts(kDigitMask + 2, 0);
    for (const KeyedMatch& m : items) ++starts[((m.key >> shift) & kDigitMask) + 1];
    if (std::find(starts.begin(), starts.end(), items.size()) != starts.end()) continue;
    for (std::size_t d = 1; d < starts.size(); ++d) starts[d] += starts[d - 1];
    for (const KeyedMatch& m : items) buffer[starts[(m.key >> shift) & kDigitMask]++] = m;
    items.swap(buffer);
  }
}

}  // namespace query_detail

std::uint8_t ValueGetter::operator()(const Player& p) const {
  if (slot < kAttributeCount) return slot < p.attrs.size() ? p.attrs[slot] : 0;
  if (slot < kValueSlotCount) return query_detail::extra_values(p)[slot - kAttributeCount];
  return 0;
}

std::optional<ValueGetter> resolve_value_getter(std::string_view name) {
  if (const auto pos = attribute_position(name)) return ValueGetter{*pos};
  for (std::size_t k = 0; k < EXTRA_VALUE_NAMES.size(); ++k)
    if (EXTRA_VALUE_NAMES[k] == name) return ValueGetter{kAttributeCount + k};
  return std::nullopt;
}

std::strong_ordering compare_optional_text(const std::optional<std::string>& a,
                                           const std::optional<std::string>& b, bool desc) {
  if (!a && !b) return std::strong_ordering::equal;
  if (!a) return std::strong_ordering::greater;
  if (!b) return std::strong_ordering::less;
  const int c = desc ? b->compare(*a) : a->compare(*b);  // bytes, as unsigned values
  return c < 0 ? std::strong_ordering::less
               : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

namespace {

std::optional<std::string> lowered(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return lower_unicode(*text);
}

void sort_by_lowered_text(MatchList& matches, bool desc,
                          const std::optional<std::string> Player::*field) {
  query_detail::stable_sort_small_or_merge(matches, [&](const Player* a, const Player* b) {
    return compare_optional_text(lowered(a->*field), lowered(b->*field), desc) < 0;
  });
}

}  // namespace

void sort_matches_by_club(MatchList& matches, bool desc) {
  sort_by_lowered_text(matches, desc, &Player::club);
}

void sort_matches_by_nation_code(MatchList& matches, bool desc) {
  sort_by_lowered_text(matches, desc, &Player::nation_code);
}

void sort_matches_by_value(MatchList& matches, const ValueGetter& getter) {
  query_detail::stable_sort_small_or_merge(
      matches, [&](const Player* a, const Player* b) { return getter(*a) < getter(*b); });
}

}  // namespace fm_core
