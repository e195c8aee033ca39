// feed.cpp — the feed read with the program's JSON depth limit; one small object, so no piece
// of it is trusted beyond its type and the https rule of the package address.
#include "updater/feed.hpp"

#include "fm_core/common/json_read.hpp"
#include "fm_core/common/json_text.hpp"

namespace app_lib::updater {

namespace {

using fm_core::json_read::Json;

// Turns the feed's JSON text into a Release for one platform, or into a "feed" error. parse_feed
// reads the top-level texts first, then the platforms map, then the platform's own entry, and
// stops at the first step that does not fit. text_field returns plain field errors, and bad_feed
// puts them under the "feed" class. The signature is passed on as text, without being decoded
// here.
fm_core::Unexpected bad_feed(const std::string& detail) { return fm_core::fail("feed", detail); }

// A required text field; `where` names the object for the error ("" for the top level).
fm_core::Result<std::string> text_field(const Json& object, const char* key, bool required) {
  const auto it = object.find(key);
  // An optional field may be absent or null and then reads as empty text; any other value still
  // goes through read_string. So does a null in a required field.
  if (it == object.end() || (!required && it->is_null())) {
    if (required) return fm_core::fail(fm_core::json_read::missing_field(key));
    return std::string();
  }
  auto value = fm_core::json_read::read_string(*it);
  if (!value) return fm_core::fail(std::string(key) + ": " + value.error().text());
  return value;
}

}  // namespace

fm_core::Result<Release> parse_feed(std::string_view text, std::string_view platform) {
  auto parsed = fm_core::read_json_text(text);
  if (!parsed) return bad_feed("invalid JSON: " + parsed.error().text());
  const Json& feed = *parsed;
  if (!feed.is_object()) return bad_feed(fm_core::json_read::invalid_type(feed, "a map").text());
  Release release;
  auto version = text_field(feed, "version", true);
  auto notes = text_field(feed, "notes", false);
  auto date = text_field(feed, "pub_date", false);
  // All three are read before any is tested, so with several bad fields the error names the first
  // in this order.
  for (auto* field : {&version, &notes, &date})
    if (!*field) return bad_feed(field->error().text());
  release.version = std::move(*version);
  release.notes = std::move(*notes);
  release.pub_date = std::move(*date);
  if (release.version.empty()) return bad_feed("empty version");

  const auto platforms = feed.find("platforms");
  if (platforms == feed.end()) return bad_feed(fm_core::json_read::missing_field("platforms").text());
  if (!platforms->is_object())
    return bad_feed("platforms: " + fm_core::json_read::invalid_type(*platforms, "a map").text());
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return bad_feed("no such platform " + std::string(platform));
  if (!entry->is_object())
    return bad_feed(std::string(platform) + ": " +
               fm_core::json_read::invalid_type(*entry, "a map").text());
  auto url = text_field(*entry, "url", true);
  if (!url) return bad_feed(url.error().text());
  auto signature = text_field(*entry, "signature", true);
  if (!signature) return bad_feed(signature.error().text());
  if (url->rfind("https://", 0) != 0) return bad_feed("the package address is not https: " + *url);
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

}  // namespace app_lib::updater
