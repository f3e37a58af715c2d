#pragma once
// SipHash-1-3 with both keys zero: the hash behind the cached file names (icons, thumbnails).

#include <cstdint>
#include <span>
#include <string_view>

namespace kuvo::sistema {

// The MAC's 8 output bytes read little-endian. Matches what a zero-seeded bytes hash gives
// elsewhere, so names stay stable across versions.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);
std::uint64_t siphash13(std::string_view bytes);

}  // namespace kuvo::sistema
