// Whether the tests, and the quennet they run, are built with a sanitizer:
// its runtime's interceptors and larger frames need more stack than the
// program alone.
#pragma once

namespace quennet::testing {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENNET_TEST_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define QUENNET_TEST_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUENNET_TEST_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define QUENNET_TEST_THREAD_SANITIZER 1
#endif

#if defined(QUENNET_TEST_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(QUENNET_TEST_THREAD_SANITIZER)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace quennet::testing
