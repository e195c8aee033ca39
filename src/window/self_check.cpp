// self_check.cpp — the in-page check behind `tallowick --self-check`. The check waits (up to a few
// seconds) for the interface to draw a button, tries local storage (where the interface keeps its
// display settings), fetches "/ruzod/face/0" once the image index is built (must reach the image
// handler, not the start page; the report gives the status, the type, the length of the body and
// its last byte), calls "connection_status" through the bridge (its answer must arrive as JSON text
// in the native key order) and an unknown name, whose rejection must carry "Command no_such_command
// not found". Then it presses the page's Connect button and reports what the connection pill shows
// once the connect has ended (the smoke test runs it beside the game simulator and expects
// "Connected"). Runs on the GTK thread only.
#include "window/self_check.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "window/gobject_ptr.hpp"

namespace app_lib::window {

namespace {

constexpr const char* kCheckScript = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
for (let i = 0; i < 100 && !document.querySelector('button'); i++) await sleep(50);
const out = {
  title: document.title,
  button: document.querySelector('button')?.textContent?.trim() ?? null,
};
try {
  localStorage.setItem('tallowick-self-check', '1');
  out.storage = localStorage.getItem('tallowick-self-check') === '1';
  localStorage.removeItem('tallowick-self-check');
} catch (e) {
  out.storage = String(e);
}
const bridge = window.webkit.messageHandlers.tallowick;
try {
  // Once the image index is built, so that a face 0 in the graphics folder is found.
  for (let i = 0; i < 100; i++) {
    const status = JSON.parse(await bridge.postMessage({cmd: 'graphics_status', args: {}}));
    if (status.ready) break;
    await sleep(50);
  }
  const image = await fetch('/ruzod/face/0');
  const bytes = new Uint8Array(await image.arrayBuffer());
  out.image = [image.status, image.headers.get('content-type') ?? '', bytes.length,
               bytes.length > 0 ? bytes[bytes.length - 1] : ''].join(' ').trim();
} catch (e) {
  out.image = String(e);
}
try {
  const value = await bridge.postMessage({cmd: 'connection_status', args: {}});
  out.call = 'resolved:' + typeof value;
  out.keys = typeof value === 'string' ? Object.keys(JSON.parse(value)).join(',') : null;
} catch (e) {
  out.call = 'rejected:' + e.message;
}
try {
  await bridge.postMessage({cmd: 'no_such_command', args: {}});
  out.unknown = 'resolved';
} catch (e) {
  out.unknown = e.message;
}
out.frame = document.querySelector('[data-testid=app]') !== null;
const connect = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Connect');
if (connect) {
  connect.click();
  const pill = () => document.querySelector('[data-testid=conn-pill]')?.innerText ?? '';
  for (let i = 0; i < 400 && (i < 4 || /Connecting/.test(pill())); i++) await sleep(50);
  out.pill = pill().replace(/\s+/g, ' ').trim();
}
return JSON.stringify(out);
)JS";

}  // namespace

SelfCheck::SelfCheck(WebKitWebView* view, GtkWidget* window, unsigned timeout_seconds)
    : window_(window) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  timeout_ = g_timeout_add_seconds(timeout_seconds, on_timeout, this);
}

SelfCheck::~SelfCheck() {
  if (timeout_ != 0) g_source_remove(timeout_);
}

void SelfCheck::end(bool passed, const std::string& line) {
  if (done_) return;
  done_ = true;
  passed_ = passed;
  std::printf("self-check: %s\n", line.c_str());
  std::fflush(stdout);
  if (timeout_ != 0) g_source_remove(timeout_);
  timeout_ = 0;
  gtk_widget_destroy(window_);
}

gboolean SelfCheck::on_timeout(gpointer self) {
  auto* check = static_cast<SelfCheck*>(self);
  check->timeout_ = 0;
  check->end(false, R"({"error":"timed out"})");
  return G_SOURCE_REMOVE;
}

void SelfCheck::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* check = static_cast<SelfCheck*>(self);
  if (event != WEBKIT_LOAD_FINISHED || check->started_) return;
  check->started_ = true;
  webkit_web_view_call_async_javascript_function(view, kCheckScript, -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_result, check);
}

void SelfCheck::on_result(GObject* source, GAsyncResult* result, gpointer self) {
  auto* check = static_cast<SelfCheck*>(self);
  GError* raw_error = nullptr;
  GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &raw_error));
  GErrorPtr error(raw_error);
  if (!value) {
    return check->end(false,
                      nlohmann::json{{"error", error ? error->message : "no value"}}.dump());
  }
  GCharPtr text(jsc_value_to_string(value.get()));
  const std::string line = text ? text.get() : "";
  const auto report = nlohmann::json::parse(line, nullptr, false);
  if (!report.is_object()) return check->end(false, line);
  // The page wrote the report; read it without trusting its types.
  auto text_at = [&report](const char* key) {
    auto it = report.find(key);
    return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // The answer arrives as text, with the native key order.
  const bool answered = text_at("call") == "resolved:string" &&
                        text_at("keys") == "connected,pid,started,same_session,build,checks";
  const bool unknown_rejected =
      text_at("unknown").find("Command no_such_command not found") != std::string::npos;
  const auto storage_it = report.find("storage");
  const bool storage = storage_it != report.end() && storage_it->is_boolean() &&
                       storage_it->get<bool>();
  // "/ruzod/..." must reach the image handler (an image or 404), not the start page.
  const std::string image = text_at("image");
  const bool image_routed = image.rfind("404", 0) == 0 || image.find("image/") != std::string::npos;
  const auto frame_it = report.find("frame");
  const bool frame = frame_it != report.end() && frame_it->is_boolean() && frame_it->get<bool>();
  check->end(answered && unknown_rejected && storage && image_routed && frame, line);
}

}  // namespace app_lib::window
