// command_bridge.hpp — the window's command bridge: the script-message handler "tallowick" with
// reply. The page calls
//   window.webkit.messageHandlers.tallowick.postMessage({cmd, args})
// and gets a promise that resolves with the command's JSON value, or rejects with an error whose
// message is the rejection's JSON string text (e.g. "\"not_connected\""). Calls are served only
// while the view shows the app's own origin. Installed once by the window backend.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/shell.hpp"

namespace app_lib::window {

inline constexpr const char* kBridgeName = "tallowick";

// Registers the handler on `manager` for `view`; `app` and `view` must outlive the manager's
// use. Answers given on worker threads are carried back to the GTK thread before they reach
// the page.
void install_command_bridge(WebKitUserContentManager* manager, WebKitWebView* view,
                            shell::App& app);

}  // namespace app_lib::window
