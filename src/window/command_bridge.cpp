// command_bridge.cpp — turns script messages into App::invoke calls and answers into replies.
// A message arrives on the GTK thread as a JavaScript value, is written out as JSON and parsed;
// an answer goes back as its JSON text, which the page parses (a value rebuilt by the engine
// would lose the key order of the native answer);
// the answer (on the GTK thread for UI commands, on a worker thread for tasks) is always queued
// to the GTK main context as an idle callback and never touches WebKit from another thread. A
// malformed message, or one from a page that is not the app's, is rejected, never dropped: the
// page's promise always settles.
#include "window/command_bridge.hpp"

#include "fm_core/search/query.hpp"

#include <memory>
#include <string>

#include "window/gobject_ptr.hpp"
#include "window/schemes.hpp"

namespace app_lib::window {

namespace {

struct BridgeContext {
  shell::App* app;
  WebKitWebView* view;
};

// One pending reply: the page's promise and the JavaScript context its values belong to.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // The last owner may be a worker thread (a task dropped without an answer): the references
  // are always released on the GTK thread.
  ~PageReply() {
    struct Refs {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* refs = static_cast<Refs*>(data);
          webkit_script_message_reply_unref(refs->reply);
          g_object_unref(refs->context);
          return G_SOURCE_REMOVE;
        },
        new Refs{reply_, context_}, [](gpointer data) { delete static_cast<Refs*>(data); });
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Settles the promise; GTK thread only. `json_text` is the answer, handed to the page as text
  // (invoke parses it, so objects keep the native key order), or for a rejection the JSON
  // string that becomes the error's message.
  void settle(bool ok, const std::string& json_text) {
    if (!ok) {
      webkit_script_message_reply_return_error_message(reply_, json_text.c_str());
      return;
    }
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_, json_text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

struct QueuedAnswer {
  std::shared_ptr<PageReply> reply;
  bool ok;
  std::string text;
};

// Queues the answer to the GTK main context. An idle source is never run in the calling thread,
// even when no loop is running, so this is safe from any thread.
void queue_answer(std::shared_ptr<PageReply> reply, bool ok, std::string text) {
  auto* queued = new QueuedAnswer{std::move(reply), ok, std::move(text)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<QueuedAnswer*>(data);
        answer->reply->settle(answer->ok, answer->text);
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) { delete static_cast<QueuedAnswer*>(data); });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer user_data) {
  auto& bridge = *static_cast<BridgeContext*>(user_data);
  auto page = std::make_shared<PageReply>(reply, jsc_value_get_context(message));

  const char* uri = webkit_web_view_get_uri(bridge.view);
  if (uri == nullptr || !is_app_uri(uri)) {
    page->settle(false, shell::Json("calls are served to the app's own pages only").dump());
    return TRUE;
  }
  GCharPtr text(jsc_value_to_json(message, 0));
  // One level more than the arguments may have, for the {cmd, args} envelope.
  auto read = text ? fm_core::read_json_text(text.get(), fm_core::kMaxJsonDepth + 1)
                   : fm_core::Result<shell::Json>(shell::Json());
  shell::Json parsed = read ? std::move(*read) : shell::Json();
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    page->settle(false, shell::Json("a call needs {cmd, args}").dump());
    return TRUE;
  }
  const std::string name = parsed["cmd"].get<std::string>();
  shell::Json args = shell::Json::object();
  if (auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) args = std::move(*it);

  auto responder = std::make_shared<shell::CallbackResponder>(
      [page](bool ok, std::string json_text) { queue_answer(page, ok, std::move(json_text)); });
  bridge.app->invoke(name, std::move(args), std::move(responder));
  return TRUE;
}

}  // namespace

void install_command_bridge(WebKitUserContentManager* manager, WebKitWebView* view,
                            shell::App& app) {
  auto* context = new BridgeContext{&app, view};
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeName;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), context,
                        [](gpointer data, GClosure*) { delete static_cast<BridgeContext*>(data); },
                        GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeName,
                                                                         nullptr);
}

}  // namespace app_lib::window
