// file_body_stream.cpp — the GInputStream subclass behind file_body_stream_new. Only the blocking
// read and close are its own: GIO runs them on its worker threads for the web view's asynchronous
// reads, which FileBody allows (it reads by offset, never through a shared file position).
#include "window/file_body_stream.hpp"

#include <algorithm>
#include <cstdint>

namespace app_lib::window {

namespace {

struct FileBodyStream {
  GInputStream parent;
  std::shared_ptr<const shell::FileBody>* body;  // owned; null once closed
  std::uint64_t offset;
};

struct FileBodyStreamClass {
  GInputStreamClass parent_class;
};

// Registered by hand on first use, with plain functions for the class and instance set-up.
GType file_body_stream_get_type();

FileBodyStream* from(GInputStream* stream) { return reinterpret_cast<FileBodyStream*>(stream); }

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  FileBodyStream* self = from(stream);
  if (self->body == nullptr) return 0;
  const std::size_t size = std::min<gsize>(count, shell::FileBody::kMaxPiece);
  auto got = (*self->body)->read_at(self->offset, static_cast<char*>(buffer), size);
  if (!got) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, got.error().text().c_str());
    return -1;
  }
  self->offset += *got;
  return static_cast<gssize>(*got);
}

gboolean close_fn(GInputStream* stream, GCancellable*, GError**) {
  FileBodyStream* self = from(stream);
  delete self->body;  // the file is closed with its last holder
  self->body = nullptr;
  return TRUE;
}

void finalize(GObject* object) {
  close_fn(G_INPUT_STREAM(object), nullptr, nullptr);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_fn;
  G_INPUT_STREAM_CLASS(klass)->close_fn = close_fn;
}

void instance_init(GTypeInstance* instance, gpointer) {
  FileBodyStream* self = reinterpret_cast<FileBodyStream*>(instance);
  self->body = nullptr;
  self->offset = 0;
}

GType file_body_stream_get_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(FileBodyStreamClass);
    info.class_init = class_init;
    info.instance_size = sizeof(FileBodyStream);
    info.instance_init = instance_init;
    return g_type_register_static(G_TYPE_INPUT_STREAM, "TallowickFileBodyStream", &info,
                                  static_cast<GTypeFlags>(0));
  }();
  return type;
}

}  // namespace

GInputStream* file_body_stream_new(std::shared_ptr<const shell::FileBody> body) {
  auto* stream = static_cast<FileBodyStream*>(g_object_new(file_body_stream_get_type(), nullptr));
  stream->body = new std::shared_ptr<const shell::FileBody>(std::move(body));
  return G_INPUT_STREAM(stream);
}

}  // namespace app_lib::window
