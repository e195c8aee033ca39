// page_driver.cpp — runs the test's script in the loaded page and relays its messages: out as
// lines on standard output, answers in as lines from standard input, in order.
#include "page_driver.hpp"

#include <cstdio>
#include <utility>

#include "window/gobject_ptr.hpp"

namespace window_driver {

using app_lib::window::GCharPtr;
using app_lib::window::GErrorPtr;
using app_lib::window::GObjectPtr;

namespace {

// Serves as both the signal's detail and the registered handler's name, so the two cannot drift
// apart; test scripts reach it as `messageHandlers.driver`, so a new value here would break them.
constexpr const char* kHandlerName = "driver";

}  // namespace

PageDriver::PageDriver(WebKitWebView* view, GtkWidget* window, std::string script)
    : window_(window), script_(std::move(script)) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  // Connected before the handler is registered, so no message can arrive while nobody listens.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  input_ = g_io_channel_unix_new(0);
  // Hang-up and error are watched too, so that a closed standard input reaches on_input and ends
  // the run instead of leaving the script waiting for an answer.
  input_watch_ = g_io_add_watch(input_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, this);
}

PageDriver::~PageDriver() {
  // on_input zeroes the id when it drops the watch itself, which keeps a source from being removed
  // twice.
  if (input_watch_ != 0) g_source_remove(input_watch_);
  if (input_ != nullptr) g_io_channel_unref(input_);
  for (const Waiting& w : waiting_) {
    webkit_script_message_reply_unref(w.reply);
    g_object_unref(w.context);
  }
}

void PageDriver::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* driver = static_cast<PageDriver*>(self);
  // Runs the script once: a reload or navigation finishes loading again but finds started_ set.
  if (event != WEBKIT_LOAD_FINISHED || driver->started_) return;
  driver->started_ = true;
  // The null world is the page's own, the same one the handler was registered in, so the script
  // can see it.
  webkit_web_view_call_async_javascript_function(view, driver->script_.c_str(), -1, nullptr,
                                                 nullptr, nullptr, nullptr, on_result, driver);
}

gboolean PageDriver::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
  auto* driver = static_cast<PageDriver*>(self);
  GCharPtr text(jsc_value_to_string(message));
  std::printf("%s\n", text ? text.get() : "");
  // Standard output to a pipe is block-buffered; unflushed, the line would stay here while test
  // and script wait for each other.
  std::fflush(stdout);
  // The answer comes after this callback returns, so the entry takes its own references, given
  // back by answer_next or the destructor.
  driver->waiting_.push_back(
      {webkit_script_message_reply_ref(reply),
       JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
  return TRUE;
}

gboolean PageDriver::on_input(GIOChannel* channel, GIOCondition, gpointer self) {
  auto* driver = static_cast<PageDriver*>(self);
  gchar* raw = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
  GCharPtr line(raw);
  if (status == G_IO_STATUS_NORMAL && line) {
    // The length counts the line ending: "ok\r\n" arrives as 4 characters and is answered as "ok".
    std::string text(line.get(), length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    driver->answer_next(text);
    return G_SOURCE_CONTINUE;
  }
  if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  driver->input_watch_ = 0;
  driver->end("error: standard input closed");
  return G_SOURCE_REMOVE;
}

// Oldest message first: after posts A and B, the next line settles A. A line that comes while
// nothing waits is dropped, not kept for a later message.
void PageDriver::answer_next(const std::string& line) {
  if (waiting_.empty()) return;
  const Waiting next = waiting_.front();
  waiting_.pop_front();
  GObjectPtr<JSCValue> value(jsc_value_new_string(next.context, line.c_str()));
  webkit_script_message_reply_return_value(next.reply, value.get());
  webkit_script_message_reply_unref(next.reply);
  g_object_unref(next.context);
}

void PageDriver::on_result(GObject* source, GAsyncResult* result, gpointer self) {
  auto* driver = static_cast<PageDriver*>(self);
  GError* raw_error = nullptr;
  GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &raw_error));
  GErrorPtr error(raw_error);
  // No value means the script failed; finished_ stays false, and the program exits with 1.
  if (!value) return driver->end(std::string("error: ") + (error ? error->message : "no value"));
  GCharPtr text(jsc_value_to_string(value.get()));
  driver->finished_ = true;
  driver->end(std::string("result: ") + (text ? text.get() : ""));
}

void PageDriver::end(const std::string& line) {
  // Only the first ending counts, so one final line is printed and the window is destroyed once.
  if (done_) return;
  done_ = true;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  gtk_widget_destroy(window_);
}

}  // namespace window_driver
