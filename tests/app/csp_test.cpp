// The pages' Content-Security-Policy: the hashes read out of a built start page, the policy
// composed over them, and one compiled-in hash per inline script of the embedded start page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/csp.hpp"
#include "shell/embedded_files.hpp"

namespace app_lib::shell {
namespace {

TEST(ContentSecurityPolicy, ReadsTheScriptHashesOfThePolicyMetaTag) {
  const std::string page =
      "<html><head><meta charset=\"utf-8\"><META http-equiv=\"Content-Security-Policy\" "
      "content=\"default-src 'none'; img-src 'self' 'sha256-notascript='; script-src 'self' "
      "'sha256-AAA=' 'nonce-x' 'sha256-BBB='; style-src 'self'\">"
      "<meta http-equiv=\"content-security-policy\" content=\"script-src 'sha256-later='\">";
  EXPECT_EQ(script_hashes_in_page(page), (std::vector<std::string>{"'sha256-AAA='", "'sha256-BBB='"}));
  EXPECT_TRUE(script_hashes_in_page("<html><meta name=\"x\" content=\"script-src 'sha256-A='\">").empty());
  EXPECT_TRUE(script_hashes_in_page("<meta http-equiv=\"content-security-policy\"").empty());
}

TEST(ContentSecurityPolicy, AllowsOnlyTheAppAndTheGivenScripts) {
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  const std::string policy = content_security_policy(hashes);
  EXPECT_NE(policy.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB='; "), std::string::npos);
  for (const char* part : {"default-src 'none'", "img-src 'self';", "style-src-attr 'unsafe-inline'",
                           "object-src 'none'", "frame-ancestors 'none'", "base-uri 'none'",
                           "form-action 'none'", "connect-src 'self'"}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(ContentSecurityPolicy, TheEmbeddedPolicyCarriesOneHashPerInlineScriptOfTheStartPage) {
  const Asset page = lookup_asset("/");
  std::size_t scripts = 0;
  for (std::size_t at = page.body.find("<script>"); at != std::string::npos;
       at = page.body.find("<script>", at + 1))
    ++scripts;
  // The built front end has the theme script and the start script; the fallback page has none.
  // Whether each hash matches its script is checked in the browser, which enforces the policy.
  EXPECT_EQ(embedded_script_hashes().size(), scripts);
  for (std::string_view hash : embedded_script_hashes()) {
    EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_NE(content_security_policy().find(hash), std::string::npos);
  }
}

}  // namespace
}  // namespace app_lib::shell
