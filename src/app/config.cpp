// config.cpp — the application configuration. Nothing here is read from a file or changed at
// run time; the user's settings live in snapshots.db and the front end's local storage.
#include "app/config.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "updater/minisign.hpp"

namespace app_lib {

namespace {

// --- Deployment values -------------------------------------------------------------------------
// The update feed (one TLS address whose path ends in "latest.json") and the minisign public key
// that every downloaded update is verified against. Both belong to the release deployment:
// replace them with the release feed and the public half of the release signing key. The key is
// the base64 text of the two-line minisign public key file (comment line and key line).
constexpr std::string_view kUpdateFeedHost = "updates.tallowick.example";
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjE1QjY5RDE0MDM3NUFEOQpSV1RaV2pkQTBX"
    "bGJJUjRYOU5uUG1aSVhySERGTTJneEJ0NmZhRk5PTzk1M1VWbStaWVp0ZkNTbQo=";
// ------------------------------------------------------------------------------------------------

constexpr std::size_t kPublicKeyLength = 152;

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool is_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  for (char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '=') {
      ++padding;
    } else if (padding > 0 || !(alnum || c == '+' || c == '/')) {
      return false;  // a character after padding, or outside the alphabet
    }
  }
  return padding <= 2;
}

// The shell operations the pages of the main window may call. Of these the update flow uses the
// application version, the updater's check and download-and-install, and the restart.
std::vector<shell::ShellOperation> granted_operations() {
  std::vector<shell::ShellOperation> ops;
  for (const char* op : {"name", "version", "identifier", "bundle_type", "shell_version"})
    ops.push_back({"app", op});
  for (const char* op : {"check", "download", "install", "download_and_install"})
    ops.push_back({"updater", op});
  ops.push_back({"process", "restart"});
  ops.push_back({"opener", "open_url"});
  ops.push_back({"opener", "reveal_item_in_dir"});
  return ops;
}

}  // namespace

bool grant_allows(const shell::PermissionGrant& grant, std::string_view window, bool local_page,
                  std::string_view group, std::string_view operation) {
  if (window != grant.window_pattern) return false;
  if (grant.local_pages_only && !local_page) return false;
  return std::any_of(grant.operations.begin(), grant.operations.end(),
                     [&](const shell::ShellOperation& op) {
                       return op.group == group && op.operation == operation;
                     });
}

bool opener_scope_allows(const shell::PermissionGrant& grant, std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(address.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(grant.opener_schemes.begin(), grant.opener_schemes.end(), scheme) !=
         grant.opener_schemes.end();
}

fm_core::Status check_app_config(const shell::AppConfig& config) {
  if (config.updater.endpoints.size() != 1) return fm_core::fail("updater: expected one endpoint");
  const std::string& endpoint = config.updater.endpoints.front();
  const std::string_view scheme = "https://";
  if (endpoint.rfind(scheme, 0) != 0 || endpoint.size() <= scheme.size() ||
      !ends_with(endpoint, "/latest.json"))
    return fm_core::fail("updater: endpoint is not a secure address of latest.json", endpoint);
  if (config.updater.public_key.size() != kPublicKeyLength || !is_base64(config.updater.public_key))
    return fm_core::fail("updater: public key is not a 152-character base64 text");
  if (auto key = updater::parse_public_key(config.updater.public_key); !key)
    return fm_core::fail("updater: public key is not a minisign key", key.error().text());
  if (config.window.min_width > config.window.width ||
      config.window.min_height > config.window.height)
    return fm_core::fail("window: minimum size exceeds the start size");
  return fm_core::ok();
}

fm_core::Result<shell::AppConfig> generate_app_context() {
  shell::AppConfig config;
  config.product_name = "Tallowick";
  config.main_binary_name = config.product_name;
  config.version = "0.3.0";
  config.identifier = "com.tallowick.app";
  config.description = "Tallowick: player analysis and editor for DA27";
  config.package_name = "app";
  config.dev_url = "http://localhost:1420";
  config.frontend_dist = "../build";
  config.window.label = "main";
  config.window.title = config.product_name;
  config.window.width = 1440;
  config.window.height = 900;
  config.window.min_width = 1024;
  config.window.min_height = 640;
  config.window.centered = true;
  config.updater.endpoints = {"https://" + std::string(kUpdateFeedHost) + "/latest.json"};
  config.updater.public_key = std::string(kUpdatePublicKey);
  config.updater.windows_install_mode = "passive";
  config.grant.window_pattern = config.window.label;
  config.grant.local_pages_only = true;
  config.grant.operations = granted_operations();
  config.grant.opener_schemes = {"mailto", "tel", "http", "https"};
  if (auto checked = check_app_config(config); !checked) return fm_core::fail(checked.error());
  return config;
}

}  // namespace app_lib
