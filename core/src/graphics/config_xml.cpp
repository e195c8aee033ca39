// config_xml.cpp — the tag scanner of "config.xml" files and the reading of their `record` tags.
// Bytes outside tags are skipped with memchr; inside a tag, runs without a special byte are
// appended at once, so a file of 100,000 records is scanned in a few milliseconds. Malformed
// input is counted, never fatal: a stray '<' inside a tag, a tag over 65,536 bytes, a tag left
// open at the end, a record with only one of `from` and `to`, and a record whose id is no number.
#include "fm_core/graphics/config_xml.hpp"

#include <array>
#include <cstring>

#include "fm_core/common/utf8.hpp"

namespace fm_core::graphics {

namespace {

bool is_attribute_separator(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/';
}

// Length of the Unicode white-space code point at `pos`, or 0 when there is none.
std::size_t space_length_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) ? 1 : 0;
  const auto cp = decode_utf8_at(text, pos);
  return (cp && is_unicode_space(cp->value)) ? cp->length : 0;
}

void skip_spaces(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    const std::size_t length = space_length_at(text, pos);
    if (length == 0) return;
    pos += length;
  }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

std::string decode_entities(std::string_view value) {
  std::string out(value);
  if (out.find('&') == std::string::npos) return out;
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  replace_all(out, "&amp;", "&");
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The kind and id part of a record's `to`: "graphics/pictures/person/<id>/portrait" or
// "graphics/pictures/club/<id>/logo", after trimming white space and every outer '/'.
struct PicturePath {
  ImageKind kind;
  std::string_view id;
};

std::optional<PicturePath> parse_picture_path(std::string_view to) {
  std::string_view text = trim_unicode_space(to);
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  std::string_view parts[5];
  std::size_t count = 0;
  while (true) {
    std::size_t slash = 0;
    while (slash < text.size() && text[slash] != '/') ++slash;
    if (slash == text.size()) slash = std::string_view::npos;
    if (count == 5) return std::nullopt;
    parts[count++] = text.substr(0, slash);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  if (count != 5 || parts[0] != "graphics" || parts[1] != "pictures") return std::nullopt;
  if (parts[2] == "person" && parts[4] == "portrait") return PicturePath{ImageKind::face, parts[3]};
  if (parts[2] == "club" && parts[4] == "logo") return PicturePath{ImageKind::logo, parts[3]};
  return std::nullopt;
}

// The bytes that end a run inside a tag outside quotes: quotes, '<' and '>'.
constexpr auto kTagSpecial = [] {
  std::array<bool, 256> special{};
  special['"'] = special['\''] = special['<'] = special['>'] = true;
  return special;
}();

bool is_comment(std::string_view tag) { return tag.size() >= 3 && starts_with(tag, "!--"); }

}  // namespace

std::optional<std::uint64_t> parse_image_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value))
      return std::nullopt;
  }
  return value;
}

bool has_png_extension(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'n' &&
         (ext[3] | 0x20) == 'g';
}

namespace {

// Calls `take(name, raw value)` for each attribute with a quoted value, in order, until it gives
// false or the scan ends (the end of the text, a name running to the end, an unquoted value or
// a value without its closing quote).
template <class Take>
void scan_attributes(std::string_view text, Take take) {
  std::size_t pos = 0;
  while (true) {
    while (pos < text.size() && is_attribute_separator(text[pos])) ++pos;
    if (pos >= text.size()) return;
    const std::size_t name_begin = pos;
    while (pos < text.size() && text[pos] != '=' && space_length_at(text, pos) == 0) ++pos;
    if (pos >= text.size()) return;
    const std::string_view name = text.substr(name_begin, pos - name_begin);
    skip_spaces(text, pos);
    if (pos >= text.size() || text[pos] != '=') continue;  // a name without a value
    ++pos;
    skip_spaces(text, pos);
    if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return;
    const char quote = text[pos++];
    std::size_t close = pos;
    while (close < text.size() && text[close] != quote) ++close;
    if (close == text.size()) return;
    const std::string_view value = text.substr(pos, close - pos);
    pos = close + 1;
    if (!take(name, value)) return;
  }
}

}  // namespace

std::optional<std::string> xml_attribute_value(std::string_view text, std::string_view wanted) {
  std::optional<std::string> found;
  scan_attributes(text, [&](std::string_view name, std::string_view value) {
    if (name != wanted) return true;
    found = decode_entities(value);
    return false;
  });
  return found;
}

void ConfigXmlScanner::feed(std::string_view bytes) {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  // Appends bytes [pos, end) to the tag; false (the tag dropped, one fault, the scanner outside
  // a tag and `pos` after the byte that overflowed it) when the tag would exceed the limit.
  const auto append = [&](std::size_t end) {
    const std::size_t room = kMaxTagBytes - tag_.size();
    if (end - pos > room) {
      ++result_.faults;
      in_tag_ = false;
      tag_.clear();
      pos += room + 1;
      return false;
    }
    tag_.append(data + pos, end - pos);
    pos = end;
    return true;
  };
  while (pos < size) {
    if (!in_tag_) {
      const void* open = std::memchr(data + pos, '<', size - pos);
      if (open == nullptr) return;
      pos = static_cast<std::size_t>(static_cast<const char*>(open) - data) + 1;
      in_tag_ = true;
      quote_ = 0;
      comment_ = Comment::unknown;
      tag_.clear();
      continue;
    }
    if (tag_.size() < 3) {  // whether this is a comment is not known yet: byte by byte
      const char c = data[pos];
      if (quote_ != 0) {
        if (append(pos + 1) && c == quote_) quote_ = 0;
      } else if (c == '"' || c == '\'') {
        if (append(pos + 1)) quote_ = c;
      } else if (c == '<') {
        ++result_.faults;
        tag_.clear();
        ++pos;
      } else if (c == '>') {
        ++pos;
        in_tag_ = false;
        end_tag();
      } else {
        append(pos + 1);
      }
      continue;
    }
    if (comment_ == Comment::unknown) comment_ = is_comment(tag_) ? Comment::yes : Comment::no;
    if (comment_ == Comment::yes) {
      const void* close = std::memchr(data + pos, '>', size - pos);
      const std::size_t end =
          close == nullptr ? size
                           : static_cast<std::size_t>(static_cast<const char*>(close) - data) + 1;
      if (!append(end)) continue;
      if (close != nullptr && tag_.size() >= 5 && tag_.compare(tag_.size() - 3, 3, "-->") == 0) {
        in_tag_ = false;
        tag_.clear();
      }
      continue;
    }
    if (quote_ != 0) {
      const void* close = std::memchr(data + pos, quote_, size - pos);
      const std::size_t end =
          close == nullptr ? size
                           : static_cast<std::size_t>(static_cast<const char*>(close) - data) + 1;
      if (append(end) && close != nullptr) quote_ = 0;
      continue;
    }
    std::size_t end = pos;
    while (end < size && !kTagSpecial[static_cast<unsigned char>(data[end])]) ++end;
    if (!append(end) || pos == size) continue;
    const char c = data[pos];
    if (c == '>') {
      ++pos;
      in_tag_ = false;
      end_tag();
    } else if (c == '<') {
      ++result_.faults;
      tag_.clear();
      comment_ = Comment::unknown;
      ++pos;
    } else if (append(pos + 1)) {
      quote_ = c;
    }
  }
}

void ConfigXmlScanner::end_tag() {
  if (tag_.size() > 6 && starts_with(tag_, "record") && is_attribute_separator(tag_[6]))
    take_record(std::string_view(tag_).substr(6));
  tag_.clear();
}

void ConfigXmlScanner::take_record(std::string_view raw_attributes) {
  // The attribute text as UTF-8 (copied only when it is not valid already), and the first
  // `from` and `to` in one pass: the same values xml_attribute_value gives for each.
  std::string converted;
  std::string_view attributes = raw_attributes;
  if (!is_valid_utf8(attributes)) attributes = converted = to_utf8_lossy(raw_attributes);
  std::optional<std::string_view> raw_from;
  std::optional<std::string_view> raw_to;
  scan_attributes(attributes, [&](std::string_view name, std::string_view value) {
    if (name == "from" && !raw_from) raw_from = value;
    if (name == "to" && !raw_to) raw_to = value;
    return !(raw_from && raw_to);
  });
  if (!raw_from && !raw_to) return;
  if (!raw_from || !raw_to) {
    ++result_.faults;
    return;
  }
  result_.carried_both = true;
  std::string decoded_to;
  std::string_view to = *raw_to;
  if (to.find('&') != std::string_view::npos) to = decoded_to = decode_entities(to);
  const auto picture = parse_picture_path(to);
  if (!picture) return;
  std::string_view id_text = picture->id;
  if (id_text.size() >= 2 && starts_with(id_text, "r-")) id_text.remove_prefix(2);
  const auto id = parse_image_id(id_text);
  if (!id) {
    ++result_.faults;  // a bad id
    return;
  }
  std::string file_name = decode_entities(*raw_from);
  if (!has_png_extension(file_name)) file_name += ".png";
  const auto named_id = parse_image_id(std::string_view(file_name).substr(0, file_name.size() - 4));
  if (!result_.first_kind) result_.first_kind = picture->kind;
  if (!(named_id && *named_id == *id && *result_.first_kind == picture->kind))
    result_.all_canonical = false;
  ++result_.accepted;
  ConfigRecord record{picture->kind, *id, std::move(file_name)};
  if (sink_)
    sink_(record);
  else
    result_.records.push_back(std::move(record));
}

ConfigXmlResult ConfigXmlScanner::finish() {
  if (in_tag_ && !is_comment(tag_)) ++result_.faults;
  in_tag_ = false;
  tag_.clear();
  ConfigXmlResult out = std::move(result_);
  result_ = {};
  return out;
}

ConfigXmlResult scan_config_xml(std::string_view bytes) {
  ConfigXmlScanner scanner;
  scanner.feed(bytes);
  return scanner.finish();
}

}  // namespace fm_core::graphics
