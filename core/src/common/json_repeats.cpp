// json_repeats.cpp — the record of repeated keys: a small tree of the places that hold a repeat
// or lead to one, walked down by member key and element position.
#include "fm_core/common/json_repeats.hpp"

#include <algorithm>

namespace fm_core {

RepeatedKeys RepeatedKeys::below(std::string token) const {
  if (empty()) return {};
  const auto it = places_->children.find({at_, std::move(token)});
  if (it == places_->children.end()) return {};
  return RepeatedKeys(places_, it->second);
}

RepeatedKeys RepeatedKeys::member(std::string_view key) const { return below(std::string(key)); }

RepeatedKeys RepeatedKeys::element(std::size_t position) const {
  if (empty()) return {};
  return below(std::to_string(position));
}

std::optional<std::string> RepeatedKeys::first_among(std::span<const std::string_view> fields) const {
  if (empty()) return std::nullopt;
  for (const std::string& key : places_->keys[at_])
    if (std::find(fields.begin(), fields.end(), key) != fields.end()) return key;
  return std::nullopt;
}

RepeatedKeysRecorder::RepeatedKeysRecorder() : places_(std::make_shared<RepeatedKeys::Places>()) {
  places_->keys.emplace_back();  // the top value
}

std::size_t RepeatedKeysRecorder::place(std::size_t parent, std::string token) {
  const auto [it, added] =
      places_->children.try_emplace({parent, std::move(token)}, places_->keys.size());
  if (added) places_->keys.emplace_back();
  return it->second;
}

void RepeatedKeysRecorder::repeat(std::size_t place, std::string key) {
  places_->keys[place].push_back(std::move(key));
  any_ = true;
}

RepeatedKeys RepeatedKeysRecorder::finish() {
  if (!any_) return {};
  return RepeatedKeys(std::move(places_), kTop);
}

}  // namespace fm_core
