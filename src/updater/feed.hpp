// feed.hpp — the update feed "latest.json": the newest release, its notes and, per platform,
// the package address and its minisign signature. Read by the updater's check; its texts are
// the interface's `update_feed` class (every error starts with "feed: "). The form:
//   {"version": "0.3.1", "notes": "…", "pub_date": "2026-12-16T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/tallowick-0.3.1.tar.gz",
//                                   "signature": "<the .minisig file, base64>"}}}
// "notes" and "pub_date" may be absent; keys not named here are ignored.
#pragma once

#include <string>
#include <string_view>

#include "fm_core/common/lib.hpp"

namespace app_lib::updater {

// The platform key of this build in the feed's "platforms".
inline constexpr std::string_view kFeedPlatform = "linux-x86_64";

struct Release {
  std::string version;
  std::string notes;      // may be empty
  std::string pub_date;   // as in the feed, may be empty
  std::string url;        // the package, always an https address
  std::string signature;  // the signature file's text, as the feed gives it
};

// Reads the feed's text for `platform`. Fails with "feed: <what>" for text that is not JSON,
// a missing or mistyped field, no entry for the platform, or a package address that is not https.
fm_core::Result<Release> parse_feed(std::string_view text, std::string_view platform);

}  // namespace app_lib::updater
