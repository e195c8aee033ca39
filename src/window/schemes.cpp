// schemes.cpp — answers the web view's requests to "tallowick://app/..." (embedded files, and the
// "/ruzod/" image path) and to "ruzod://...". Each request is answered on the GTK thread, every app
// file with the pages' Content-Security-Policy: an embedded file is decompressed per request (the
// largest, about 250 KB, in a millisecond or two) and handed over in one piece; an image is opened
// by the App's handler and streamed from its file as the web view reads it. A request for another
// host of the app scheme gets 404, so no second origin can reach the files.
#include "window/schemes.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "shell/assets.hpp"
#include "shell/csp.hpp"
#include "window/file_body_stream.hpp"
#include "window/gobject_ptr.hpp"

namespace app_lib::window {

namespace {

constexpr std::string_view kAppOrigin = "tallowick://app";
constexpr std::string_view kRuzodPrefix = "/ruzod/";

const char* reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return status < 400 ? "OK" : "Error";
  }
}

// Answers with the body read from `stream`, `length` bytes long.
void finish_with_stream(WebKitURISchemeRequest* request, int status, const shell::Headers& headers,
                        GInputStream* stream, gint64 length, const std::string& content_type) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                        reason_for(status));
  std::string type = content_type;
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      if (type.empty()) type = value;
      continue;
    }
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  if (!type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // Also among the headers, where the page's fetch reads it.
    soup_message_headers_replace(soup_headers, "Content-Type", type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Hands `body` to WebKit without copying it: the bytes are freed when WebKit is done.
void finish(WebKitURISchemeRequest* request, int status, const shell::Headers& headers,
            std::string body, const std::string& content_type) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             owned);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  finish_with_stream(request, status, headers, stream.get(), length, content_type);
}

void finish_status(WebKitURISchemeRequest* request, int status) {
  finish(request, status, {}, {}, status == 200 ? "" : "text/plain");
}

shell::Request scheme_request(WebKitURISchemeRequest* request, std::string path) {
  shell::Request out;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  out.path = std::move(path);
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED,
                              nullptr)) {
    if (const char* query = g_uri_get_query(uri)) out.query = query;
    if (const char* host = g_uri_get_host(uri)) out.host = host;  // "face" in ruzod://face/1
    g_uri_unref(uri);
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.emplace_back(name, value);
  }
  return out;
}

// The request's path, percent-decoded; nullopt when it cannot be decoded.
std::optional<std::string> decoded_path(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  if (raw == nullptr || *raw == '\0') return std::string("/");
  GCharPtr decoded(g_uri_unescape_string(raw, nullptr));
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

void serve_ruzod(WebKitURISchemeRequest* request, shell::App& app, std::string path) {
  shell::Response response = app.serve_scheme("ruzod", scheme_request(request, path));
  if (response.file) {
    // An image: read from its open file as the web view takes it, never held whole.
    const auto length = static_cast<gint64>(response.file->length());
    GObjectPtr<GInputStream> stream(file_body_stream_new(std::move(response.file)));
    return finish_with_stream(request, response.status, response.headers, stream.get(), length,
                              {});
  }
  finish(request, response.status, response.headers, std::move(response.body), {});
}

void on_app_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto& app = *static_cast<shell::App*>(user_data);
  if (!is_app_uri(webkit_uri_scheme_request_get_uri(request))) return finish_status(request, 404);
  auto path = decoded_path(request);
  if (!path) return finish_status(request, 400);
  if (path->rfind(kRuzodPrefix, 0) == 0) {
    return serve_ruzod(request, app, path->substr(kRuzodPrefix.size() - 1));
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    return finish_status(request, 405);
  }
  shell::Asset asset = shell::lookup_asset(*path);
  static const std::string policy = shell::content_security_policy();
  finish(request, 200, {{"Content-Security-Policy", policy}}, std::move(asset.body),
         asset.content_type);
}

void on_ruzod_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto& app = *static_cast<shell::App*>(user_data);
  auto path = decoded_path(request);
  if (!path) return finish_status(request, 400);
  serve_ruzod(request, app, std::move(*path));
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void register_schemes(WebKitWebContext* context, shell::App& app) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ruzod");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ruzod");
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_request, &app, nullptr);
  webkit_web_context_register_uri_scheme(context, "ruzod", on_ruzod_request, &app, nullptr);
}

}  // namespace app_lib::window
