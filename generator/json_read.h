#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace arena {

// Lenient readings of layout document values, the way every consumer reads them: a number is taken
// as it is, a string for its leading number, anything else (missing, null, bool, array, object) as 0.

// The leading decimal number of text ("2.5 m" reads 2.5, "abc" reads 0); C locale, no hex, inf or nan.
// A value too large for a double reads as infinity of its sign.
double leadingNumber(std::string_view text);

// The leading decimal integer of text ("2abc" reads 2); saturates at the limits of long long.
long long leadingInteger(std::string_view text);

double layoutNumber(const nlohmann::json& value);

// A number truncated toward zero (saturating), a string's leading integer, anything else 0.
long long layoutInteger(const nlohmann::json& value);

// The integer reading taken modulo 2^32, as a seed.
std::uint32_t layoutSeed(const nlohmann::json& value);

// The member named key of an object, or nullptr when value is no object or has no such member.
const nlohmann::json* layoutMember(const nlohmann::json& value, std::string_view key);

// layoutNumber / layoutInteger of a member, 0 when it is missing.
double layoutNumber(const nlohmann::json& object, std::string_view key);
long long layoutInteger(const nlohmann::json& object, std::string_view key);

} // namespace arena
