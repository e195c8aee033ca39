// csp.hpp — the Content-Security-Policy of the app's pages. The policy is fixed except for the
// hashes of the start page's two inline scripts (the theme script and the start script), which
// the front end's build writes into the page's policy meta tag and the embedding step copies
// into the program. Both backends send the policy with every page; the page carries it too.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::shell {

// The policy with `script_hashes` ("'sha256-…'" each) allowed beside the app's own scripts:
// scripts, styles, fonts, images and calls from the app's origin only, style attributes allowed,
// no objects, no frames in or around the page, no base or form targets.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

// The policy over the hashes of the embedded start page.
std::string content_security_policy();

// The "'sha256-…'" sources of the script-src directive of the first Content-Security-Policy meta
// tag of `page`, in their order; empty when the page has none.
std::vector<std::string> script_hashes_in_page(std::string_view page);

}  // namespace app_lib::shell
