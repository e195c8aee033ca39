// config.hpp — the compiled-in application configuration the shell starts from: identity,
// the one window, the updater's feed and public key, and what the window's pages may call of
// the shell (the permission grant).
#pragma once

#include <string_view>

#include "fm_core/common/lib.hpp"
#include "shell/shell.hpp"

namespace app_lib {

// Builds the configuration and checks its constants (feed address, public key form); an error
// names the constant that does not hold. Start-up runs it on a thread with an 8 MiB stack.
fm_core::Result<shell::AppConfig> generate_app_context();

// The checks of generate_app_context, on any configuration.
fm_core::Status check_app_config(const shell::AppConfig& config);

// Whether a page of window `window` (served from the embedded files when `local_page`) may call
// the shell operation `group`/`operation`; opening an address is further limited by
// opener_scope_allows. The program's own commands are never checked here.
bool grant_allows(const shell::PermissionGrant& grant, std::string_view window, bool local_page,
                  std::string_view group, std::string_view operation);

// Whether the opener may open `address`: its scheme (before ":") is one of the grant's schemes.
bool opener_scope_allows(const shell::PermissionGrant& grant, std::string_view address);

}  // namespace app_lib
