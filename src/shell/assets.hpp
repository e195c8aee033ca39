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
// the app's own origin only, style attributes allowed, no objects, no framing by other pages, no
// base or form targets. Scripts: the app's files, and for now any inline script of the start
// page; once hashes of the start page's inline scripts are listed here, browsers ignore
// 'unsafe-inline' and only those scripts run.
std::string_view content_security_policy();

}  // namespace app_lib::shell
