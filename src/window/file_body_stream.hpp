// file_body_stream.hpp — a file body (shell/file_body.hpp) as the input stream the web view reads
// a scheme answer from: the file's bytes up to the announced length, read by offset as the web
// view asks for them, so the window never holds a whole image. A file that shrank after its
// length was announced makes the read fail instead of ending the stream early; bytes it gained
// are never read. Used by schemes.cpp for "ruzod" answers.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "shell/file_body.hpp"

namespace app_lib::window {

// A new stream (one reference, owned by the caller) over `body`.
GInputStream* file_body_stream_new(std::shared_ptr<const shell::FileBody> body);

}  // namespace app_lib::window
