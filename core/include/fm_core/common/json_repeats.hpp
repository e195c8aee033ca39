// json_repeats.hpp — the keys that an object of a JSON text gave more than once. The parsed value
// keeps the last value of such a key, as every reader expects; the few readers that refuse a
// repeated key ask this record about the object they read, by its place in the text's value.
// A value built in code, or read without noting repeats, has none.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fm_core {

// The repeats below one place of the value. Copies are cheap; stepping down is one lookup.
class RepeatedKeys {
 public:
  RepeatedKeys() = default;

  // The repeats below the member `key` of the object here, or below element `position` of the
  // array here.
  RepeatedKeys member(std::string_view key) const;
  RepeatedKeys element(std::size_t position) const;

  // The first of `fields`, in the order the text repeated them, that the object here gave more
  // than once; none when it repeated none of them.
  std::optional<std::string> first_among(std::span<const std::string_view> fields) const;

  // True when nothing at or below this place was repeated.
  bool empty() const { return places_ == nullptr; }

 private:
  friend class RepeatedKeysRecorder;
  // The places that hold a repeat or lead to one, each under its parent by member key or element
  // position (decimal); place 0 is the top value.
  struct Places {
    std::map<std::pair<std::size_t, std::string>, std::size_t> children;
    std::vector<std::vector<std::string>> keys;  // per place, the keys repeated there in text order
  };
  RepeatedKeys(std::shared_ptr<const Places> places, std::size_t at)
      : places_(std::move(places)), at_(at) {}
  RepeatedKeys below(std::string token) const;

  std::shared_ptr<const Places> places_;
  std::size_t at_ = 0;
};

// Collects the repeats while a text is read. A place is added once, when the first repeat in it
// or below it is met, so the record grows with the repeats, not with the depth of each.
class RepeatedKeysRecorder {
 public:
  static constexpr std::size_t kTop = 0;
  RepeatedKeysRecorder();
  // The place reached from `parent` by `token` (a member key, or an element position in decimal).
  std::size_t place(std::size_t parent, std::string token);
  void repeat(std::size_t place, std::string key);
  // The repeats below the top value; none when nothing was repeated.
  RepeatedKeys finish();

 private:
  std::shared_ptr<RepeatedKeys::Places> places_;
  bool any_ = false;
};

}  // namespace fm_core
