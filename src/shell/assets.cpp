// assets.cpp — serves the embedded front-end files: finds the table entry for a request path
// (falling back to the start page), decodes its brotli stream and names its content type. Called
// by the window's scheme handler and the headless host for every page request; each request
// decodes its file anew (the largest module takes about a millisecond).
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "shell/csp.hpp"
#include "shell/embedded_files.hpp"

namespace app_lib::shell {
namespace {

constexpr std::string_view kIndex = "/index.html";

// Answered only when the table itself is broken (no start page, or a stream that fails to decode):
// the build guarantees neither happens, but a request must still get a page.
constexpr std::string_view kBrokenTablePage =
    "<!doctype html><html lang=\"en\" data-theme=\"gece\"><head><meta charset=\"utf-8\">"
    "<title>Tallowick</title></head><body><p>The embedded front end is damaged; rebuild the "
    "program.</p></body></html>";

const EmbeddedFile* find_exact(std::span<const EmbeddedFile> table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  return it != table.end() && it->path == path ? &*it : nullptr;
}

// A table path for a key: the key with a leading "/" unless it has one.
std::string table_path(std::string_view key) {
  if (!key.empty() && key.front() == '/') return std::string(key);
  std::string out = "/";
  out += key;
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

}  // namespace

const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> table,
                                       std::string_view request_path) {
  std::string_view key = request_path.substr(0, request_path.find_first_of("?#"));
  if (!key.empty() && key.front() == '/') key.remove_prefix(1);

  const std::string candidates[] = {table_path(key), table_path(std::string(key) + ".html"),
                                    table_path(std::string(key) + "/index.html")};
  for (const std::string& path : candidates) {
    if (const EmbeddedFile* file = find_exact(table, path)) return file;
  }
  return find_exact(table, kIndex);
}

fm_core::Result<std::string> decode_embedded_file(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      file.stored_size, file.data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
    return fm_core::fail("asset_damaged", std::string(file.path));
  return out;
}

std::string_view content_type_for(std::string_view path, std::string_view body) {
  if (ends_with(path, ".svg")) return "image/svg+xml";

  if (starts_with(body, std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (starts_with(body, "wOF2")) return "font/woff2";
  if (starts_with(body, "wOFF")) return "font/woff";

  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".json")) return "application/json";
  return "application/octet-stream";
}

std::string content_security_policy() { return content_security_policy(embedded_script_hashes()); }

Asset lookup_asset(std::string_view request_path) {
  const EmbeddedFile* file = find_embedded_file(embedded_files(), request_path);
  if (file) {
    auto body = decode_embedded_file(*file);
    if (body) {
      std::string type(content_type_for(file->path, *body));
      return Asset{std::string(file->path), std::move(type), std::move(*body)};
    }
    std::fprintf(stderr, "[assets] %s\n", body.error().text().c_str());
  } else {
    std::fprintf(stderr, "[assets] the embedded table has no %s\n", std::string(kIndex).c_str());
  }
  return Asset{std::string(kIndex), "text/html", std::string(kBrokenTablePage)};
}

}  // namespace app_lib::shell
