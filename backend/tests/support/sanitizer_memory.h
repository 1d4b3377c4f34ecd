#pragma once

namespace kelvane_viewer_lib::test_support {

// Under a sanitizer, resident memory says nothing about leaks: AddressSanitizer keeps freed memory
// in quarantine (up to 256 MiB), and ThreadSanitizer's allocator caches and shadow memory grow
// with every address it sees (5.8 MiB over 50 reconnects seen). AddressSanitizer's own leak check
// at exit covers that build instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kFreedMemoryIsKept = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kFreedMemoryIsKept = true;
#else
inline constexpr bool kFreedMemoryIsKept = false;
#endif
#else
inline constexpr bool kFreedMemoryIsKept = false;
#endif

}  // namespace kelvane_viewer_lib::test_support
