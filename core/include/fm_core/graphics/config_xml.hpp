// config_xml.hpp — reads a pack folder's "config.xml": its `record` tags map image files
// (`from`) to game picture paths (`to` = graphics/pictures/person/<id>/portrait for a face,
// graphics/pictures/club/<id>/logo for a logo). The bytes go through a small tag scanner, block
// by block, without building a document; a tag is never kept beyond 65,536 bytes, so a file of
// any size (usually a few records, at worst hundreds of thousands) costs one pass and little
// memory. Called by the index builder for every folder that has such a file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fm_core::graphics {

enum class ImageKind : std::uint8_t { face, logo };

// One accepted record, in file order.
struct ConfigRecord {
  ImageKind kind = ImageKind::face;
  std::uint64_t id = 0;
  std::string file_name;  // `from`, with ".png" added unless it ends so in any case
};

// What one file gave.
struct ConfigXmlResult {
  std::vector<ConfigRecord> records;    // accepted records, unless a sink took them
  std::size_t accepted = 0;             // accepted records
  std::optional<ImageKind> first_kind;  // the kind of the first accepted record
  bool carried_both = false;            // some record had both `from` and `to`
  bool all_canonical = true;            // every accepted record maps "<id>.png" to its own id
                                        // and to the kind of the first one
  std::uint32_t faults = 0;             // scanner faults, half records and bad ids
};

// Feeds bytes in any split; `finish` closes the file (an unfinished tag that is not a comment
// is one fault) and gives the result. Accepted records go to the sink as they are read, or into
// the result without one.
class ConfigXmlScanner {
 public:
  static constexpr std::size_t kMaxTagBytes = 65536;
  using RecordSink = std::function<void(const ConfigRecord&)>;

  explicit ConfigXmlScanner(RecordSink sink = {}) : sink_(std::move(sink)) {}
  void feed(std::string_view bytes);
  // Counts one fault (a read that failed part-way) without closing the file.
  void count_fault() { ++result_.faults; }
  ConfigXmlResult finish();

 private:
  void end_tag();
  void take_record(std::string_view attributes);

  RecordSink sink_;
  enum class Comment : std::uint8_t { unknown, yes, no };  // known once the tag has 3 bytes

  bool in_tag_ = false;
  Comment comment_ = Comment::unknown;
  char quote_ = 0;   // 0, '"' or '\''
  std::string tag_;  // the tag's bytes without the opening '<'
  ConfigXmlResult result_;
};

// A whole file's bytes at once (tests and small files).
ConfigXmlResult scan_config_xml(std::string_view bytes);

// The value of attribute `name` in the attribute text of one tag, entities &lt; &gt; &quot;
// &apos; &amp; decoded; none when the attribute is absent, the scan meets an unquoted value, or
// the value has no closing quote.
std::optional<std::string> xml_attribute_value(std::string_view attributes, std::string_view name);

// A decimal number, optionally preceded by one '+', that fits in 64 bits (the id of an image
// file's name or of a record's picture path).
std::optional<std::uint64_t> parse_image_id(std::string_view text);

// Whether `name` ends in ".png" in any letter case.
bool has_png_extension(std::string_view name);

}  // namespace fm_core::graphics
