// page_driver.hpp — the window tests' hand inside the window: once the start page has loaded, it
// runs a test's script in the page as the body of an async function. The script speaks to the
// test outside through `window.webkit.messageHandlers.driver.postMessage(text)`: each message is
// printed as one line on standard output, and its promise settles with the next line the test
// writes to standard input, so the test can act on the window through the X server (a click, a
// resize) and say when it has. When the script ends, "result: " and its value (or "error: " and
// its error) are printed and the window closes. Runs on the GTK thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <string>

namespace window_driver {

class PageDriver {
 public:
  // Arms the driver on `view`; `window` is destroyed when the script ends or standard input
  // closes. Must outlive the GTK loop that serves `view`.
  PageDriver(WebKitWebView* view, GtkWidget* window, std::string script);
  ~PageDriver();
  PageDriver(const PageDriver&) = delete;
  PageDriver& operator=(const PageDriver&) = delete;

  // True when the script ran to its end without throwing.
  bool finished() const { return finished_; }

 private:
  struct Waiting {
    WebKitScriptMessageReply* reply;  // one reference each
    JSCContext* context;
  };

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer self);
  static void on_result(GObject* source, GAsyncResult* result, gpointer self);
  void answer_next(const std::string& line);
  void end(const std::string& line);

  GtkWidget* window_;
  std::string script_;
  std::deque<Waiting> waiting_;
  GIOChannel* input_ = nullptr;
  guint input_watch_ = 0;
  bool started_ = false;
  bool done_ = false;
  bool finished_ = false;
};

}  // namespace window_driver
