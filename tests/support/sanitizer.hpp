// sanitizer.hpp — UNDER_ADDRESS_SANITIZER, defined when the tests are built with AddressSanitizer,
// for tests that skip what is not meaningful under it or do less of it. GCC names the sanitizer
// with a macro, clang through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
