// schemes.hpp — the window's URI schemes. The front end lives under the app's own origin
// "tallowick://app/", answered from the embedded file set; "ruzod://<kind>/<id>",
// "ruzod://<other host>/<kind>/<id>" and, under the app origin, "/ruzod/<kind>/<id>" are
// answered by the App's "ruzod" handler, which is given the address's host (the
// second form lets the front end use one relative address in the window and in the host).
// Called once by the window backend before the page loads; requests arrive on the GTK thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/shell.hpp"

namespace app_lib::window {

inline constexpr const char* kAppScheme = "tallowick";
inline constexpr const char* kStartUri = "tallowick://app/";

// Whether `uri` belongs to the app's own origin (scheme "tallowick", host "app").
bool is_app_uri(std::string_view uri);

// Registers both schemes on `context`; `app` must outlive the context.
void register_schemes(WebKitWebContext* context, shell::App& app);

}  // namespace app_lib::window
