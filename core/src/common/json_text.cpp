// json_text.cpp — reads a JSON text with a cap on nesting. The JSON library builds and
// frees its values without recursion, but copying, writing or comparing a value recurses once
// per level, so a text of a million brackets would later run a thread out of stack. The cap is
// applied while reading: the parse stops at the first bracket past it and builds nothing deeper.
#include <nlohmann/json.hpp>

#include "fm_core/common/json_text.hpp"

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

}  // namespace

Result<nlohmann::json> read_json_text(std::string_view text, std::size_t max_depth) {
  using nlohmann::json;
  // The callback sees each container as it opens, with the number of containers around it.
  const json::parser_callback_t cap = [max_depth](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start ||
         event == json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= max_depth)
      throw TooDeep{};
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

}  // namespace fm_core
