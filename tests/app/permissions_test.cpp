// The permission grant of the configuration: what the main window's pages may call of the shell,
// and which addresses the opener may open. The program's own commands are not part of it.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "app/config.hpp"

namespace app_lib {
namespace {

TEST(PermissionGrant, AllowsTheUpdateFlowAndRefusesEverythingElse) {
  const auto config = generate_app_context();
  ASSERT_TRUE(config);
  const shell::PermissionGrant& grant = config->grant;
  const std::vector<std::tuple<std::string, bool, std::string, std::string, bool>> cases = {
      {"main", true, "app", "version", true},
      {"main", true, "updater", "check", true},
      {"main", true, "updater", "download_and_install", true},
      {"main", true, "process", "restart", true},
      {"main", true, "process", "exit", false},          // restart only, never exit
      {"main", true, "opener", "open_path", false},      // no local paths
      {"main", true, "window", "close", false},          // no window changes
      {"main", true, "fs", "read_file", false},          // no file access
      {"main", false, "updater", "check", false},        // not from a remote page
      {"other", true, "app", "version", false},          // not from another window
  };
  for (const auto& [window, local, group, op, allowed] : cases) {
    EXPECT_EQ(grant_allows(grant, window, local, group, op), allowed) << window << " " << group << "/" << op;
  }
}

TEST(PermissionGrant, OpenerScopeTakesWebAndMailAddressesOnly) {
  const auto config = generate_app_context();
  ASSERT_TRUE(config);
  for (const char* ok : {"https://example.org/x", "HTTP://example.org", "mailto:a@b.c", "tel:+90"})
    EXPECT_TRUE(opener_scope_allows(config->grant, ok)) << ok;
  for (const char* refused : {"file:///etc/passwd", "/home/user", "javascript:alert(1)", ":x", ""})
    EXPECT_FALSE(opener_scope_allows(config->grant, refused)) << refused;
}

TEST(AppConfig, NamesTheProductAndItsWindow) {
  const auto config = generate_app_context();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->main_binary_name, "Tallowick");
  EXPECT_EQ(config->identifier, "com.tallowick.app");
  EXPECT_EQ(config->updater.windows_install_mode, "passive");
  EXPECT_EQ(config->grant.window_pattern, config->window.label);
  EXPECT_EQ(std::tie(config->window.width, config->window.height, config->window.min_width,
                     config->window.min_height),
            std::make_tuple(1440, 900, 1024, 640));
}

}  // namespace
}  // namespace app_lib
