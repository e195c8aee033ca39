// gobject_ptr.hpp — ownership of GLib and GObject references in the window backend: one owned
// reference per pointer, released when the pointer goes away. Used by every file of src/window.
#pragma once

#include <glib-object.h>

#include <memory>

namespace app_lib::window {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object != nullptr) g_object_unref(object);
  }
};
// Holds one reference to a GObject-derived instance (WebKitWebContext, GInputStream, ...).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
// Holds a g_malloc'd string.
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* e) const noexcept {
    if (e != nullptr) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace app_lib::window
