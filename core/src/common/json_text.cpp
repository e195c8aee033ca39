// json_text.cpp — reads a JSON text with a cap on nesting. The JSON library builds and
// frees its values without recursion, but copying, writing or comparing a value recurses once
// per level, so a text of a million brackets would later run a thread out of stack. The cap is
// applied while reading: the parse stops at the first bracket past it and builds nothing deeper.
// When asked, the same pass notes the keys an object gives twice, with the place of the object.
#include "fm_core/common/json_text.hpp"

#include <optional>
#include <unordered_set>

namespace fm_core {
namespace {

struct TooDeep {};

// 1-based line and column of the bracket at byte `pos`.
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

Result<nlohmann::json> read_capped(std::string_view text, std::size_t max_depth,
                                   RepeatNotes* notes) {
  using json = nlohmann::json;
  using event = json::parse_event_t;
  // The callback sees each container as it opens, with the number of containers around it.
  const json::parser_callback_t cap = [max_depth, notes](int depth, event e, json& parsed) {
    if ((e == event::object_start || e == event::array_start) &&
        static_cast<std::size_t>(depth) >= max_depth)
      throw TooDeep{};
    if (notes != nullptr) {
      switch (e) {
        case event::object_start: notes->container_opens(true); break;
        case event::array_start: notes->container_opens(false); break;
        case event::object_end:
        case event::array_end: notes->container_closes(); break;
        case event::key: notes->key(parsed.get<std::string>()); break;
        case event::value: notes->value_starts(); break;
      }
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), cap);
  } catch (const TooDeep&) {
    // The parser got this far without a syntax error, so the scan's first excess bracket is the
    // one the parser stopped at.
    return fail("recursion limit exceeded at " +
                text_position(text, first_bracket_past(text, max_depth)));
  } catch (const json::exception& e) {
    return fail(e.what());
  }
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
