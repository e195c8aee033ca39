// updater_feed_test.cpp — the version rule that decides whether a release is offered, and the
// reading of the feed with its "feed: " errors.
#include <gtest/gtest.h>

#include "updater/feed.hpp"
#include "updater/version.hpp"

namespace app_lib::updater {
namespace {

// Parts are compared as numbers from left to right, and a part that is missing or has no leading
// digits counts as 0. So 1.2 equals 1.2.0, 1.x.5 equals 1.0.5, and 1.10 is above 1.9 although it
// sorts lower as text.
TEST(UpdateVersion, ComparesNumericPartsIgnoringPrefixAndSuffix) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const std::vector<Case> cases = {
      {"0.3.0", "0.3.0", 0},
      {"v0.3.0+build7", "0.3.0", 0},
      {"v1.2", "1.2.0", 0},
      {" V1.2.0-beta ", "1.2.0", 0},
      {"0.3.1", "0.3.0", 1},
      {"0.10.0", "0.3.0", 1},
      {"1.10", "1.9", 1},
      {"1.9", "1.10", -1},
      {"1.2.0.1", "1.2", 1},
      {"1.x.5", "1.0.5", 0},
      {"1.2rc", "1.2", 0},
      {"", "0", 0},
      {"99999999999999999999999", "18446744073709551614", 1},  // saturates, still orders
  };
  for (const auto& c : cases) {
    const int got = compare_versions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, because only the sign of the comparison is relied on.
    EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.a << " vs " << c.b;
  }
  // An equal version is not newer, so the running release is not offered again.
  EXPECT_FALSE(is_newer("0.3.0", "0.3.0"));
  EXPECT_TRUE(is_newer("0.3.1", "0.3.0"));
}

// The feed lists two platforms with different values, so taking the wrong entry would show. Fields
// the reader does not use, such as "extra", must not make it fail.
TEST(UpdateFeed, ReadsTheReleaseForThePlatform) {
  const auto release = parse_feed(R"({"version":"0.3.1","notes":"Faster search","extra":1,
      "pub_date":"2026-12-16T10:00:00Z","platforms":{"windows-x86_64":{"url":"https://x/w",
      "signature":"w"},"linux-x86_64":{"url":"https://x/l.tar.gz","signature":"sig"}}})",
                                  kFeedPlatform);
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->version, "0.3.1");
  EXPECT_EQ(release->notes, "Faster search");
  EXPECT_EQ(release->url, "https://x/l.tar.gz");
  EXPECT_EQ(release->signature, "sig");
  // Notes are optional: a JSON null becomes an empty string, not an error.
  const auto bare = parse_feed(
      R"({"version":"1","notes":null,"platforms":{"linux-x86_64":{"url":"https://a","signature":"s"}}})",
      kFeedPlatform);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->notes, "");
}

// The version is judged before the platforms are searched: an empty version beside an empty
// platform map reports the version.
TEST(UpdateFeed, RefusesWhatIsNotAFeedWithFeedErrors) {
  // A complete, valid entry. Placed under "darwin", it leaves the platform name as the sole reason
  // for the refusal.
  const std::string entry = R"({"url":"https://a/p","signature":"s"})";
  struct Case {
    std::string text;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"<html>", "feed: invalid JSON"},
      {"[]", "feed: invalid type: sequence, expected a map"},
      {R"({"platforms":{}})", "feed: missing field `version`"},
      {R"({"version":3,"platforms":{}})", "feed: version: invalid type: integer `3`"},
      {R"({"version":"","platforms":{}})", "feed: empty version"},
      {R"({"version":"1"})", "feed: missing field `platforms`"},
      {R"({"version":"1","platforms":{"darwin":)" + entry + "}}",
       "feed: no such platform linux-x86_64"},
      {R"({"version":"1","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "feed: missing field `url`"},
      {R"({"version":"1","platforms":{"linux-x86_64":{"url":"https://a"}}})",
       "feed: missing field `signature`"},
      {R"({"version":"1","platforms":{"linux-x86_64":{"url":"http://a/p","signature":"s"}}})",
       "feed: the package address is not https"},
  };
  for (const auto& c : cases) {
    const auto got = parse_feed(c.text, kFeedPlatform);
    ASSERT_FALSE(got) << c.text;
    // Compares just the beginning, since a message may go on with details. A message shorter than
    // expected is taken whole and simply differs.
    EXPECT_EQ(got.error().text().substr(0, std::string(c.expected).size()), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace app_lib::updater
