// version.hpp — the comparison that decides whether a release in the feed is newer than the
// running program. The interface applies the same rule to what the check answers.
#pragma once

#include <string_view>

namespace app_lib::updater {

// Compares two version texts: surrounding blanks, one leading "v" or "V" and everything from
// the first "-" or "+" are dropped; the rest is split at "."; each part counts as the number of
// its leading digits (none: 0; saturating); parts are compared from the left, a missing part
// counting 0. Negative when a < b, 0 when equal, positive when a > b.
// ("v1.2" equals "1.2.0"; "1.10" is above "1.9"; "1.2.0-beta" equals "1.2.0".)
int compare_versions(std::string_view a, std::string_view b);

inline bool is_newer(std::string_view offered, std::string_view running) {
  return compare_versions(offered, running) > 0;
}

}  // namespace app_lib::updater
