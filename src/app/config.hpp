// config.hpp — the compiled-in application configuration the shell starts from: identity,
// the one window, and the updater's feed and public key.
#pragma once

#include "fm_core/common/lib.hpp"
#include "shell/shell.hpp"

namespace app_lib {

// Builds the configuration and checks its constants (feed address, public key form); an error
// names the constant that does not hold. Start-up runs it on a thread with an 8 MiB stack.
fm_core::Result<shell::AppConfig> generate_app_context();

// The checks of generate_app_context, on any configuration.
fm_core::Status check_app_config(const shell::AppConfig& config);

}  // namespace app_lib
