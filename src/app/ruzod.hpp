// ruzod.hpp — the handler of the "ruzod" image scheme: face and logo pictures from the
// graphics folder, answered synchronously on the UI thread.
#pragma once

#include "shell/shell.hpp"

namespace app_lib {

// 200 with the PNG bytes, or 404 with an empty body.
shell::Response serve_ruzod_request(shell::App& app, const shell::Request& request);

}  // namespace app_lib
