// ruzod.cpp — the image scheme. No image index is built yet, so every request is answered 404
// with an empty body, exactly as an unknown id would be.
#include "app/ruzod.hpp"

namespace app_lib {

shell::Response serve_ruzod_request(shell::App& /*app*/, const shell::Request& /*request*/) {
  return shell::Response{404, {}, {}};
}

}  // namespace app_lib
