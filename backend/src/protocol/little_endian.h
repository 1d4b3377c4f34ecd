#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace kelvane_viewer_lib::protocol {

// Little-endian fields of the stream messages. Readers check bounds and yield nothing for a field
// that does not fit, so no message from outside can make them read past its end.

template <typename T>
concept WireField = std::integral<T> || std::same_as<T, float>;

// The unsigned integer of the same width, whose bits travel on the wire.
template <WireField T>
struct WireBits : std::make_unsigned<T> {};
template <>
struct WireBits<float> {
  using type = std::uint32_t;
};

template <WireField T>
std::optional<T> read_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  using Unsigned = typename WireBits<T>::type;
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<Unsigned>(value | (static_cast<Unsigned>(bytes[offset + i]) << (8 * i)));
  }
  return std::bit_cast<T>(value);
}

template <WireField T>
void append_le(std::vector<std::uint8_t>& out, T value) {
  using Unsigned = typename WireBits<T>::type;
  const auto bits = std::bit_cast<Unsigned>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

}  // namespace kelvane_viewer_lib::protocol
