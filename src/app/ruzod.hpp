// ruzod.hpp — the handler of the "ruzod" image scheme: face and logo pictures from the
// graphics folder, answered synchronously on the UI thread by both backends.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "fm_core/graphics/config_xml.hpp"
#include "shell/shell.hpp"

namespace app_lib {

// What an image address asks for.
struct ImageRequest {
  fm_core::graphics::ImageKind kind;
  std::uint64_t id = 0;
};

// Reads an address (its host and its path without the query; empty path parts are dropped):
// host "face" or "logo" with exactly one part, the id; any other host (or none) with exactly two
// parts, "face" or "logo" and the id. The id is ASCII digits with a value that fits in 64 bits.
// None for anything else.
std::optional<ImageRequest> parse_ruzod_address(std::string_view host, std::string_view path);

// 200 with the open PNG file as the body (`Response::file`) and the headers Content-Type
// "image/png" and Access-Control-Allow-Origin "*", or 404 with no headers and an empty body.
shell::Response serve_ruzod_request(shell::App& app, const shell::Request& request);

}  // namespace app_lib
