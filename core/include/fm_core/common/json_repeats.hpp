// json_repeats.hpp — the keys that an object of a JSON text gave more than once. The parsed value
// keeps the last value of such a key, as every reader expects; the few readers that refuse a
// repeated key ask this record about the object they read, by its place in the text's value.
// A value built in code, or read without noting repeats, has none.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fm_core {

// One key given again in one object: the object's place (member keys and array positions in
// decimal, from the top value down) and the key.
struct RepeatedKey {
  std::vector<std::string> object;
  std::string key;
};

// The repeats below one place of the value. Copies are cheap; stepping down costs a binary
// search, so a reader walking a long list of records stays linear.
class RepeatedKeys {
 public:
  RepeatedKeys() = default;
  // `found` in text order.
  explicit RepeatedKeys(std::vector<RepeatedKey> found);

  // The repeats below the member `key` of the object here, or below element `position` of the
  // array here.
  RepeatedKeys member(std::string_view key) const;
  RepeatedKeys element(std::size_t position) const;

  // The first of `fields`, in the order the text repeated them, that the object here gave more
  // than once; none when it repeated none of them.
  std::optional<std::string> first_among(std::span<const std::string_view> fields) const;

  bool empty() const { return begin_ == end_; }

 private:
  RepeatedKeys below(std::string_view token) const;

  std::shared_ptr<const std::vector<RepeatedKey>> all_;  // sorted by object, text order kept
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t depth_ = 0;  // the length of the place shared by [begin_, end_)
};

}  // namespace fm_core
