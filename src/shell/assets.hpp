// assets.hpp — the embedded front-end file set, as the shell serves it: brotli-compressed files
// compiled into the program, looked up by path with the start page as the fallback.
#pragma once

#include <string>
#include <string_view>

namespace app_lib::shell {

struct Asset {
  std::string path;          // the table path that answered, e.g. "/index.html"
  std::string content_type;  // e.g. "text/html"
  std::string body;          // decompressed bytes
};

// Looks up a request path ("/", "/_app/x.js", "/players"): the key unchanged, then with ".html"
// appended, then followed by "/index.html", else "/index.html". Always answers a file.
Asset lookup_asset(std::string_view request_path);

// The Content-Security-Policy of the app's pages, sent with every embedded file: everything from
// the app's own origin only, scripts only the app's files and the start page's two inline
// scripts (by the hashes the build compiled in), style attributes allowed, no objects, no frames
// in or around the page, no base or form targets (shell/csp.hpp).
std::string content_security_policy();

}  // namespace app_lib::shell
