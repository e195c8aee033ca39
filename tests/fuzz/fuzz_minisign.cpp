// fuzz_minisign.cpp — feeds arbitrary bytes to the minisign readers: as a signature file (the
// feed's base64 form or the file as it stands) and as the configured public key. A signature
// that reads is matched against a fixed key's id. Any crash, sanitizer report or broken
// invariant is a finding.
// Run: build-fuzz/fuzz/fuzz_minisign -max_total_time=60 tests/fuzz/seeds_minisign
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/minisign.hpp"

namespace updater = app_lib::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto fixed_key =
      updater::parse_public_key("RWTfjiPVeYJeOpH8iGDhbVhXkGRuMKMWupjPyap0Pd+9dziVVoT8tlDe");
  if (!fixed_key) __builtin_trap();

  const auto signature = updater::parse_signature(text);
  if (signature) {
    if (signature->trusted_comment.find('\n') != std::string::npos) __builtin_trap();
    (void)updater::check_signer(*signature, *fixed_key);
  } else if (signature.error().text().rfind("signature", 0) != 0) {
    __builtin_trap();
  }
  const auto key = updater::parse_public_key(text);
  if (!key && key.error().text().rfind("signature", 0) != 0) __builtin_trap();
  if (const auto decoded = updater::decode_base64(text); decoded && decoded->size() > size)
    __builtin_trap();
  return 0;
}
