// json_repeats.cpp — the record of repeated keys, kept sorted by the place of their object so
// that stepping down to a member or an element narrows the range by binary search.
#include "fm_core/common/json_repeats.hpp"

#include <algorithm>

namespace fm_core {

RepeatedKeys::RepeatedKeys(std::vector<RepeatedKey> found) {
  // Stable: within one object the repeats keep their text order. A place that is a prefix of
  // another sorts first, so the object's own repeats open its range.
  std::stable_sort(found.begin(), found.end(),
                   [](const RepeatedKey& a, const RepeatedKey& b) { return a.object < b.object; });
  end_ = found.size();
  all_ = std::make_shared<const std::vector<RepeatedKey>>(std::move(found));
}

RepeatedKeys RepeatedKeys::below(std::string_view token) const {
  RepeatedKeys out;
  if (empty()) return out;
  const auto& all = *all_;
  auto first = all.begin() + static_cast<std::ptrdiff_t>(begin_);
  const auto last = all.begin() + static_cast<std::ptrdiff_t>(end_);
  while (first != last && first->object.size() == depth_) ++first;  // the object's own
  const std::size_t depth = depth_;
  const auto lower = std::lower_bound(first, last, token, [depth](const RepeatedKey& k, std::string_view t) {
    return std::string_view(k.object[depth]) < t;
  });
  const auto upper = std::upper_bound(lower, last, token, [depth](std::string_view t, const RepeatedKey& k) {
    return t < std::string_view(k.object[depth]);
  });
  out.all_ = all_;
  out.begin_ = static_cast<std::size_t>(lower - all.begin());
  out.end_ = static_cast<std::size_t>(upper - all.begin());
  out.depth_ = depth_ + 1;
  return out;
}

RepeatedKeys RepeatedKeys::member(std::string_view key) const { return below(key); }

RepeatedKeys RepeatedKeys::element(std::size_t position) const {
  if (empty()) return {};
  return below(std::to_string(position));
}

std::optional<std::string> RepeatedKeys::first_among(std::span<const std::string_view> fields) const {
  if (empty()) return std::nullopt;
  for (std::size_t i = begin_; i < end_ && (*all_)[i].object.size() == depth_; ++i) {
    const std::string& key = (*all_)[i].key;
    if (std::find(fields.begin(), fields.end(), key) != fields.end()) return key;
  }
  return std::nullopt;
}

}  // namespace fm_core
