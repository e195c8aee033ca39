// json_text.cpp — reads a JSON text with a cap on nesting. The JSON library builds and
// frees its values without recursion, but copying, writing or comparing a value recurses once
// per level, so a text of a million brackets would later run a thread out of stack. The cap is
// applied while reading: the parse stops at the first bracket past it and builds nothing deeper.
// When asked, the same pass notes the keys an object gives twice, with the place of the object.
// A raw NUL byte anywhere is refused, where the library would end the text at it.
// The pass is one walk over the parser's events into a builder of our own, so its cost follows
// the text's length: the library's parse with a callback walks the enclosing array again each
// time an object in it ends, which made an array of n objects cost n * n / 2 steps.
#include "fm_core/common/json_text.hpp"

#include <optional>
#include <unordered_set>

namespace fm_core {
namespace {

// 1-based line and column of the byte at `pos`.
std::string text_position(std::string_view text, std::size_t pos) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(pos - line_start + 1);
}

// Byte position of the first '[' or '{' outside a string that opens level `max_depth` + 1.
std::size_t first_bracket_past(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return text.size();
}

// Follows the parse's events to know the place of each object and the keys it has given so far.
class RepeatNotes {
 public:
  void value_starts() {
    if (!open_.empty() && !open_.back().object) ++open_.back().elements;
  }
  void container_opens(bool object) {
    value_starts();
    std::string token;  // how the new container is reached from the one around it
    if (!open_.empty())
      token = open_.back().object ? open_.back().key : std::to_string(open_.back().elements - 1);
    open_.push_back(Open{object, std::move(token), {}, 0, {}, std::nullopt});
  }
  void container_closes() {
    if (!open_.empty()) open_.pop_back();
  }
  void key(std::string key) {
    if (open_.empty() || !open_.back().object) return;
    Open& here = open_.back();
    if (!here.keys.insert(key).second) recorder_.repeat(place_of(open_.size() - 1), key);
    here.key = std::move(key);
  }
  RepeatedKeys take() { return recorder_.finish(); }

 private:
  struct Open {
    bool object;
    std::string token;      // the member key or element position it is reached by
    std::string key;        // object: the member being read
    std::size_t elements;   // array: the elements begun so far
    std::unordered_set<std::string> keys;
    std::optional<std::size_t> place;  // once recorded
  };
  // The recorded place of open container `i`, recording it and the ones around it as needed.
  std::size_t place_of(std::size_t i) {
    if (!open_[i].place)
      open_[i].place = i == 0 ? RepeatedKeysRecorder::kTop
                              : recorder_.place(place_of(i - 1), open_[i].token);
    return *open_[i].place;
  }
  std::vector<Open> open_;
  RepeatedKeysRecorder recorder_;
};

// Builds the value of one text from the parser's events in a single pass, each value placed
// once where it belongs, with no walk over what was built before; refuses a container that would
// open a level past the cap and, when given notes, tells them every event. A repeated key's later
// value replaces the earlier one. Keys arrive unescaped, so "a" and "\u0061" are one key.
class ValueBuilder {
 public:
  using json = nlohmann::json;
  ValueBuilder(std::size_t max_depth, RepeatNotes* notes) : max_depth_(max_depth), notes_(notes) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(json::number_integer_t value) { return scalar(value); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return scalar(value); }
  bool string(json::string_t& value) { return scalar(std::move(value)); }
  bool binary(json::binary_t& value) { return scalar(json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& key) {
    if (notes_ != nullptr) notes_->key(key);
    member_ = &(*open_.back())[std::move(key)];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception& error) {
    error_ = error.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }
  json take() { return std::move(root_); }

 private:
  // Puts `value` where the next value of the text goes; gives its place.
  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& around = *open_.back();
    if (around.is_array()) {
      around.push_back(std::move(value));
      return &around.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool scalar(json value) {
    if (notes_ != nullptr) notes_->value_starts();
    place(std::move(value));
    return true;
  }
  bool open(json::value_t type) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    if (notes_ != nullptr) notes_->container_opens(type == json::value_t::object);
    open_.push_back(place(json(type)));
    return true;
  }
  bool close() {
    if (notes_ != nullptr) notes_->container_closes();
    open_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  RepeatNotes* notes_;
  json root_;
  std::vector<json*> open_;  // the containers being filled, outermost first
  json* member_ = nullptr;   // in the innermost object: the member whose value comes next
  bool too_deep_ = false;
  std::string error_;
};

Result<nlohmann::json> read_capped(std::string_view text, std::size_t max_depth,
                                   RepeatNotes* notes) {
  // The library's lexer takes a NUL byte for the end of the input, so a valid text followed by a
  // NUL and anything at all would read as the valid text alone. JSON has no raw NUL anywhere (a
  // string carries it escaped, as \u0000): refuse it before the parse.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return fail("a NUL byte is not JSON text, at " + text_position(text, nul));
  ValueBuilder builder(max_depth, notes);
  try {
    if (nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return builder.take();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (builder.too_deep()) {
    // The parser got this far without a syntax error, so the scan's first excess bracket is the
    // one the parse stopped at.
    return fail("recursion limit exceeded at " +
                text_position(text, first_bracket_past(text, max_depth)));
  }
  return fail(builder.error());
}

}  // namespace

Result<nlohmann::json> read_json_text(std::string_view text, std::size_t max_depth) {
  return read_capped(text, max_depth, nullptr);
}

Result<JsonTextValue> read_json_text_noting_repeats(std::string_view text, std::size_t max_depth) {
  RepeatNotes notes;
  auto value = read_capped(text, max_depth, &notes);
  if (!value) return fail(std::move(value).error());
  return JsonTextValue{std::move(*value), notes.take()};
}

}  // namespace fm_core
