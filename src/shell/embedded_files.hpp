// embedded_files.hpp — the table of front-end files compiled into the program, and the steps of
// serving one: finding the entry for a request path, decoding its brotli stream and naming its
// content type. The table's definition is generated at build time (tools/embed); lookup_asset
// (assets.hpp) puts the steps together.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "fm_core/common/lib.hpp"

namespace app_lib::shell {

struct EmbeddedFile {
  std::string_view path;       // "/index.html"; the table is sorted by path in byte order
  const unsigned char* data;   // one brotli stream (RFC 7932)
  std::size_t stored_size;     // length of the stream in bytes
  std::size_t size;            // length of the decoded file in bytes
};

// The generated table: sorted, unique paths, always holding "/index.html".
std::span<const EmbeddedFile> embedded_files();

// The hashes ("'sha256-…'", 53 characters each) of the start page's inline scripts, generated
// with the table from the page's policy meta tag; empty when the page has none.
std::span<const std::string_view> embedded_script_hashes();

// The entry answering `request_path` ("/", "/players", "/_app/x.js?v=1"): the key (the path
// without its leading "/", query and fragment) unchanged, then with ".html" appended, then followed
// by "/index.html", else "/index.html". Null only when the table has no "/index.html".
const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> table,
                                       std::string_view request_path);

// The decoded bytes of `file`; fails when the stream is damaged or does not decode to `size`.
fm_core::Result<std::string> decode_embedded_file(const EmbeddedFile& file);

// The content type of a served file: ".svg" by name; else the content's signature (PNG, woff2,
// woff); else by extension (".html", ".js", ".css", ".json"); else "application/octet-stream".
std::string_view content_type_for(std::string_view path, std::string_view body);

}  // namespace app_lib::shell
