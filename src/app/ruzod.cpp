// ruzod.cpp — the image scheme, shared by both backends. The address names the kind and the id
// either as the host and one path part ("ruzod://face/123", the window) or as two path parts
// ("/face/123": the host's and the window's same-origin "/ruzod/face/123", and the address form
// of web views that reach a custom scheme as an ordinary web address). The query is ignored.
// The image file is looked up in the published index and opened afresh on every request on the
// UI thread; the answer carries the open file, whose bytes the backend sends as the client
// takes them.
#include "app/ruzod.hpp"

#include <string_view>
#include <vector>

#include "fm_core/graphics/graphics.hpp"
#include "fm_core/graphics/image_lookup.hpp"

namespace app_lib {

namespace {

using fm_core::graphics::ImageKind;

std::optional<ImageKind> kind_named(std::string_view name) {
  if (name == "face") return ImageKind::face;
  if (name == "logo") return ImageKind::logo;
  return std::nullopt;
}

// One or more ASCII digits, leading zeros allowed, no sign, at most 2^64 - 1.
std::optional<std::uint64_t> parse_id(std::string_view text) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  return fm_core::graphics::parse_image_id(text);
}

}  // namespace

std::optional<ImageRequest> parse_ruzod_address(std::string_view host, std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) {
      if (parts.size() == 2) return std::nullopt;  // more parts than either form takes
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::optional<ImageKind> kind = kind_named(host);
  std::string_view id_text;
  if (kind) {
    if (parts.size() != 1) return std::nullopt;
    id_text = parts[0];
  } else {
    if (parts.size() != 2) return std::nullopt;
    kind = kind_named(parts[0]);
    if (!kind) return std::nullopt;
    id_text = parts[1];
  }
  const auto id = parse_id(id_text);
  if (!id) return std::nullopt;
  return ImageRequest{*kind, *id};
}

shell::Response serve_ruzod_request(shell::App& app, const shell::Request& request) {
  const shell::Response not_found{404, {}, {}};
  const auto address = parse_ruzod_address(request.host, request.path);
  if (!address) return not_found;
  auto* graphics = app.states().try_get<fm_core::graphics::Graphics>();
  if (graphics == nullptr) return not_found;
  const auto index = fm_core::graphics::published_index(*graphics->shared);
  if (!index) return not_found;
  auto image = fm_core::graphics::open_indexed_image(*index, address->kind, address->id);
  if (!image) return not_found;
  auto body = std::make_shared<const shell::FileBody>(std::move(image->file), image->stamp);
  return shell::Response{200,
                         {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}},
                         {},
                         std::move(body)};
}

}  // namespace app_lib
