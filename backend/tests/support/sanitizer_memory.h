#pragma once

namespace kelvane_viewer_lib::test_support {

// AddressSanitizer keeps freed memory in quarantine (up to 256 MiB), so resident memory grows with
// every freed allocation there; its own leak check at exit covers that build instead.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kFreedMemoryIsKept = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kFreedMemoryIsKept = true;
#else
inline constexpr bool kFreedMemoryIsKept = false;
#endif
#else
inline constexpr bool kFreedMemoryIsKept = false;
#endif

}  // namespace kelvane_viewer_lib::test_support
