// "config.xml" reading: attribute values, the tag scanner's fault counting (also when the bytes
// arrive in arbitrary blocks), and which records are accepted, counted or ignored.
#include "fm_core/graphics/config_xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fm_core::graphics {
namespace {

// The name is looked up by walking the attributes from the left, so a malformed one earlier in the
// text can hide a good one after it.
TEST(XmlAttributeValue, FindsDecodesOrGivesUp) {
  struct Case {
    const char* attributes;
    const char* name;
    std::optional<std::string> expected;
  };
  // Entities are decoded in a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to
  // '<'. Numeric references such as "&#65;" stay as they are.
  const std::vector<Case> cases = {
      {" from='x'  to = \"a&amp;b\"", "from", "x"},
      {" from='x'  to = \"a&amp;b\"", "to", "a&b"},
      {" x=1 to=\"a\"", "to", std::nullopt},  // an unquoted value ends the scan
      {" checked to=\"a\"", "to", "a"},       // a name without a value is passed
      {"/from=\"a\"/to='b'/", "to", "b"},     // '/' separates like a blank
      {" to=\"a", "to", std::nullopt},        // no closing quote
      {" from=\"a\"", "to", std::nullopt},    // absent
      {" to", "to", std::nullopt},            // a name up to the end
      {" To=\"a\"", "to", std::nullopt},      // names are compared exactly
      {" to=\"&amp;lt;&lt;&gt;&quot;&apos;&#65;\"", "to", "&lt;<>\"'&#65;"},
      {" a='\"' to='x'", "to", "x"},                   // the other quote inside a value
      {" to\xE3\x80\x80=\xE3\x80\x80'u'", "to", "u"},  // Unicode white space around '='
  };
  for (const Case& c : cases)
    EXPECT_EQ(xml_attribute_value(c.attributes, c.name), c.expected) << c.attributes;
}

// Leading zeros do not mean octal, so "0123" is 123. The largest accepted id is 2^64 - 1; the next
// number is refused instead of wrapping to 0.
TEST(ParseImageId, DecimalWithOptionalPlusWithin64Bits) {
  EXPECT_EQ(parse_image_id("0123"), 123u);
  EXPECT_EQ(parse_image_id("+7"), 7u);
  EXPECT_EQ(parse_image_id("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "+", "++1", "-1", "1a", " 1", "18446744073709551616"})
    EXPECT_EQ(parse_image_id(bad), std::nullopt) << bad;
}

// Nothing is escaped, so a double quote in either argument would end the attribute early.
std::string record(const std::string& from, const std::string& to) {
  return "<record from=\"" + from + "\" to=\"" + to + "\"/>";
}

// Each text is scanned whole, byte by byte and in blocks of 7, so that tags, quotes and comment
// marks get cut at different places. Fault and record counts must not depend on the cuts.
TEST(ConfigXmlScanner, CountsFaultsTheSameWhateverTheBlocks) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint32_t faults;
    std::size_t records;
  };
  // One tag of 70008 bytes, long enough to pass the scanner's limit on a tag's length. It must
  // cost a single fault and leave the scanner able to read the next record.
  const std::string big_tag = "<other " + std::string(70000, 'a') + ">";
  // A fault is a record that is broken, not one that is merely irrelevant. A picture path of the
  // right shape with an unreadable id counts, while a path of another shape is passed silently. An
  // unfinished tag at the end counts, but an unfinished comment does not.
  const std::vector<Case> cases = {
      {"plain records",
       "<list>" + record("1", "graphics/pictures/person/1/portrait") +
           record("2", "graphics/pictures/person/2/portrait") + "</list>",
       0, 2},
      {"from without to", "<record from=\"a\"/>", 1, 0},
      {"to without from", "<record to=\"graphics/pictures/club/1/logo\">", 1, 0},
      {"neither: ignored", "<record id=\"1\"/>", 0, 0},
      {"tag left open", record("1", "graphics/pictures/person/1/portrait") + "<record from=", 1, 1},
      {"comment left open", record("1", "graphics/pictures/person/1/portrait") + "<!-- <", 0, 1},
      {"record inside a comment",
       "<!-- " + record("1", "graphics/pictures/person/1/portrait") + " -->", 0, 0},
      {"stray '<' restarts the tag", "<x <record from='1' to='graphics/pictures/club/1/logo'>", 1,
       1},
      {"'>' inside quotes", "<record from='a>b' to='graphics/pictures/club/1/logo'>", 0, 1},
      {"tag over the limit, then a record", big_tag + record("1", "graphics/pictures/club/1/logo"),
       1, 1},
      {"bad ids",
       record("1", "graphics/pictures/person/x1/portrait") +
           record("1", "graphics/pictures/club/r-/logo"),
       2, 0},
      {"other picture paths: ignored",
       record("1", "graphics/pictures/person/1/other") +
           record("1", "graphics/pictures/person/1/portrait/x"),
       0, 0},
      {"'record' needs a separator", "<recordx from='1' to='graphics/pictures/club/1/logo'>", 0, 0},
  };
  for (const Case& c : cases) {
    for (const std::size_t block : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
      // The scanner carries state from one feed to the next, so each block size needs a new one.
      ConfigXmlScanner scanner;
      // The last block may be shorter, as substr stops at the end of the text.
      for (std::size_t pos = 0; pos < c.bytes.size(); pos += block)
        scanner.feed(std::string_view(c.bytes).substr(pos, block));
      // A tag still open is only known to be a fault once the input has ended, so the counts are
      // taken after finish.
      const ConfigXmlResult result = scanner.finish();
      EXPECT_EQ(result.faults, c.faults) << c.what << ", blocks of " << block;
      EXPECT_EQ(result.records.size(), c.records) << c.what << ", blocks of " << block;
    }
  }
}

// Person paths give faces and club paths give logos. Blanks and slashes around the path are
// dropped, and the id may carry an "r-" prefix or a plus.
TEST(ConfigXmlRecords, KindIdFileNameAndCanonicalForm) {
  const ConfigXmlResult result =
      scan_config_xml(record("a.png", " /graphics/pictures/person/123/portrait// ") +
                      record("55", "/graphics/pictures/club/r-55/logo/") +
                      record("sub/x.PNG", "graphics/pictures/club/+9/logo"));
  // Stops the test here on a wrong count, because the lines below index the records.
  ASSERT_EQ(result.records.size(), 3u);
  EXPECT_EQ(result.records[0].kind, ImageKind::face);
  EXPECT_EQ(result.records[0].id, 123u);
  EXPECT_EQ(result.records[0].file_name, "a.png");
  EXPECT_EQ(result.records[1].kind, ImageKind::logo);
  EXPECT_EQ(result.records[1].id, 55u);
  // A name without an extension gets ".png"; "sub/x.PNG" keeps its folder and its upper-case
  // extension.
  EXPECT_EQ(result.records[1].file_name, "55.png");
  EXPECT_EQ(result.records[2].file_name, "sub/x.PNG");
  EXPECT_TRUE(result.carried_both);
  // "a.png" does not name id 123, and one such record is enough to clear the flag for the whole
  // file.
  EXPECT_FALSE(result.all_canonical);

  struct Case {
    const char* what;
    std::string bytes;
    bool canonical;
  };
  // Canonical means that every file is named after its own id, with no folder, and that all
  // records are of one kind. Names are compared as numbers: "+056.png" reads as 56 and so matches
  // club 56. Two kinds fail even when each record names its own id.
  const std::vector<Case> cases = {
      {"own ids, one kind",
       record("55", "graphics/pictures/club/r-55/logo") +
           record("+056.png", "graphics/pictures/club/56/logo"),
       true},
      {"another id", record("55", "graphics/pictures/club/56/logo"), false},
      {"two kinds",
       record("55", "graphics/pictures/club/55/logo") +
           record("56", "graphics/pictures/person/56/portrait"),
       false},
      {"a folder in the name", record("x/55", "graphics/pictures/club/55/logo"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scan_config_xml(c.bytes).all_canonical, c.canonical) << c.what;
  // A record with only one of the two attributes is a fault and does not set this flag.
  EXPECT_FALSE(scan_config_xml("<record from='1'/>").carried_both);
}

}  // namespace
}  // namespace fm_core::graphics
