#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace arena {

inline constexpr const char* kSeedMessage = "Seed must be an integer from 0 to 4294967295.";

// A seed typed by the user: white space and line breaks trimmed from both ends, then 1 to 10 ASCII
// digits whose value is below 2^32. No sign, exponent or prefix. Empty when the text is no seed.
std::optional<std::uint32_t> parseSeedText(std::string_view text);

} // namespace arena
