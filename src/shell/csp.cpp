// csp.cpp — builds the pages' Content-Security-Policy and reads the script hashes out of a built
// start page. The reading runs at build time in the embedding step (over a page of a few KB);
// the policy is built per served page from the compiled-in hashes.
#include "shell/csp.hpp"

#include <algorithm>
#include <cctype>

namespace app_lib::shell {

namespace {

// Changes bytes one for one, so an offset found in the lowered copy points at the same byte of the
// original text.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The value of attribute `name` (double-quoted) inside one tag's text; empty when absent.
std::string_view attribute(std::string_view tag, std::string_view lowered_tag, std::string_view name) {
  const std::string needle = std::string(name) + "=\"";
  // The search runs over the lowered tag, so `name` must be given in lower case. The value is cut
  // from the original tag, because the base64 text of a hash is case-sensitive.
  const auto at = lowered_tag.find(needle);
  if (at == std::string_view::npos) return {};
  const auto start = at + needle.size();
  const auto end = tag.find('"', start);
  if (end == std::string_view::npos) return {};
  return tag.substr(start, end - start);
}

}  // namespace

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string policy = "default-src 'none'; script-src 'self'";
  // Each hash must bring its own single quotes; only the separating space is added here. With no
  // hashes the directive stays "script-src 'self'", which blocks inline scripts.
  for (std::string_view hash : script_hashes) {
    policy += ' ';
    policy += hash;
  }
  policy +=
      "; style-src 'self'; style-src-attr 'unsafe-inline'; img-src 'self'; font-src 'self'; "
      "connect-src 'self'; object-src 'none'; frame-src 'none'; frame-ancestors 'none'; "
      "base-uri 'none'; form-action 'none'";
  return policy;
}

std::vector<std::string> script_hashes_in_page(std::string_view page) {
  const std::string lowered = lower(page);
  std::size_t from = 0;
  while (true) {
    const auto open = lowered.find("<meta", from);
    if (open == std::string::npos) return {};
    const auto close = lowered.find('>', open);
    if (close == std::string::npos) return {};
    const std::string_view tag = page.substr(open, close - open);
    const std::string_view lowered_tag = std::string_view(lowered).substr(open, close - open);
    // Moves on before the `continue` below; otherwise a meta tag of another kind would be found
    // again forever.
    from = close;
    if (lower(attribute(tag, lowered_tag, "http-equiv")) != "content-security-policy") continue;

    const std::string_view content = attribute(tag, lowered_tag, "content");
    std::vector<std::string> hashes;
    std::size_t directive_start = 0;
    // For "a; b" (size 4) the starts are 0, 2 and then 5, which ends the loop. A last directive
    // without a semicolon is therefore still read.
    while (directive_start <= content.size()) {
      auto directive_end = content.find(';', directive_start);
      if (directive_end == std::string_view::npos) directive_end = content.size();
      std::string_view directive = content.substr(directive_start, directive_end - directive_start);
      directive_start = directive_end + 1;
      while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
      // The trailing space in the 11 characters keeps out script-src-elem and script-src-attr.
      if (directive.substr(0, 11) != "script-src ") continue;
      std::size_t token_start = 0;
      while (token_start < directive.size()) {
        auto token_end = directive.find(' ', token_start);
        if (token_end == std::string_view::npos) token_end = directive.size();
        const std::string_view token = directive.substr(token_start, token_end - token_start);
        // The prefix takes 8 characters and the closing quote one, so a size above 9 means at
        // least one hash character. Empty tokens from doubled spaces fail the prefix test.
        if (token.substr(0, 8) == "'sha256-" && token.size() > 9 && token.back() == '\'')
          hashes.emplace_back(token);
        token_start = token_end + 1;
      }
    }
    return hashes;
  }
}

}  // namespace app_lib::shell
