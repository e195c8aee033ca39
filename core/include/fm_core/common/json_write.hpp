// json_write.hpp — writing JSON text straight into a string: string escaping and the small object
// writer that command answers are built with (keys stay in the order they are written).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fm_core {

// Appends `text` as a JSON string: quotes, backslash escapes for '"', '\\' and control
// characters (\b \f \n \r \t, else \u00xx), other bytes as they are. An invalid UTF-8 sequence is
// written as U+FFFD so that the output is always valid JSON text.
void append_json_string(std::string& out, std::string_view text);

// Writes the members of one JSON object: construct (writes '{'), `key` per member (a ',' first
// unless it is the first member, then the key and ':'; the caller appends the value), `close`.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out);
  std::string& key(std::string_view name);
  void close();
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

namespace json_detail {

// Writers that build a text through a cursor: the caller makes room for at least
// `json_string_bound(text)` bytes at `out`; the result is the position after the written string.
char* put_json_string(char* out, std::string_view text);
constexpr std::size_t json_string_bound(std::string_view text) { return 6 * text.size() + 2; }

}  // namespace json_detail
}  // namespace fm_core
