/*
 * Reads layout values leniently. JSON numbers are taken directly, strings by their leading numeric
 * text, and anything else as 0. Out-of-range values saturate or go to zero instead of failing.
 * leadingNumber scans the sign, digits, fraction and exponent itself to find where the number ends
 * and its decimal magnitude, and only then lets std::from_chars convert. The keyed overloads look
 * a member up through layoutMember and give 0 when it is absent.
 */
#include "generator/json_read.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace arena {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skipSpace(std::string_view text, std::size_t i) {
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    return i;
}

} // namespace

double leadingNumber(std::string_view text) {
    std::size_t i = skipSpace(text, 0);
    bool negative = false;
    // std::from_chars rejects a leading '+', so the sign is consumed here and reapplied to the
    // result.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t start = i;
    // Where the first significant digit stands, as a power of ten; decides overflow from underflow.
    long long magnitude = 0;
    bool significant = false;
    long long integerDigits = 0;
    while (i < text.size() && isDigit(text[i])) {
        // Leading zeros are skipped, so "007.5" counts one integer digit.
        if (text[i] != '0' || significant) {
            significant = true;
            ++integerDigits;
        }
        ++i;
    }
    bool anyDigit = i > start;
    long long leadingZeros = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        const std::size_t fraction = i;
        while (i < text.size() && isDigit(text[i])) {
            if (!significant) {
                if (text[i] == '0') {
                    ++leadingZeros;
                } else {
                    significant = true;
                }
            }
            ++i;
        }
        anyDigit = anyDigit || i > fraction;
    }
    if (!anyDigit) {
        return 0;
    }
    // "123.4" gives 2; "0.005" has two zeros before its first significant digit and gives -3. The
    // exponent is added below.
    magnitude = integerDigits > 0 ? integerDigits - 1 : -(leadingZeros + 1);
    std::size_t end = i;
    // An 'e' with no digits after it stays outside the parsed range: "1e" reads as 1.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool negativeExponent = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            negativeExponent = text[j] == '-';
            ++j;
        }
        const std::size_t exponentStart = j;
        long long exponent = 0;
        while (j < text.size() && isDigit(text[j])) {
            // Capped so that a very long exponent cannot overflow; the magnitude still tells
            // overflow from underflow.
            exponent = std::min(exponent * 10 + (text[j] - '0'), 1'000'000'000LL);
            ++j;
        }
        if (j > exponentStart) {
            end = j;
            magnitude += negativeExponent ? -exponent : exponent;
        }
    }
    double value = 0;
    // The range holds only digits, a point and a complete exponent, so the conversion sees a
    // well-formed number.
    const auto result =
        std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // "1e400" has magnitude 400 and becomes infinity; "1e-400" has magnitude -400 and becomes
        // 0.
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc()) {
        value = 0;
    }
    return negative ? -value : value;
}

// Stops at the first non-digit: "12abc" and "12.9" give 12, and text without digits gives 0.
long long leadingInteger(std::string_view text) {
    std::size_t i = skipSpace(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate toward the sign so that the minimum of long long is reachable.
    constexpr long long lowest = std::numeric_limits<long long>::min();
    constexpr long long highest = std::numeric_limits<long long>::max();
    long long value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            // Checked before multiplying, so the value never overflows; "-9223372036854775808"
            // reaches the minimum exactly.
            if (value < (lowest + digit) / 10) {
                return lowest;
            }
            value = value * 10 - digit;
        } else {
            if (value > (highest - digit) / 10) {
                return highest;
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

double layoutNumber(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
        // Integers above 2^53 may round to the nearest double.
        return static_cast<double>(value.get_ref<const nlohmann::json::number_integer_t&>());
    case nlohmann::json::value_t::number_unsigned:
        return static_cast<double>(value.get_ref<const nlohmann::json::number_unsigned_t&>());
    case nlohmann::json::value_t::number_float:
        return value.get_ref<const nlohmann::json::number_float_t&>();
    case nlohmann::json::value_t::string:
        return leadingNumber(value.get_ref<const std::string&>());
    default:
        return 0;
    }
}

long long layoutInteger(const nlohmann::json& value) {
    constexpr long long highest = std::numeric_limits<long long>::max();
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
        return value.get_ref<const nlohmann::json::number_integer_t&>();
    case nlohmann::json::value_t::number_unsigned: {
        const auto n = value.get_ref<const nlohmann::json::number_unsigned_t&>();
        // Unsigned values above the long long maximum saturate to it.
        return n > static_cast<std::uint64_t>(highest) ? highest : static_cast<long long>(n);
    }
    case nlohmann::json::value_t::number_float: {
        const double n = std::trunc(value.get_ref<const nlohmann::json::number_float_t&>());
        if (std::isnan(n)) {
            return 0;
        }
        // 2^63 is exact as a double; anything at or beyond it saturates.
        if (n >= 0x1p63) {
            return highest;
        }
        // -2^63 itself is representable and converts exactly; only values below it saturate.
        // Infinities land in one of these two branches.
        if (n < -0x1p63) {
            return std::numeric_limits<long long>::min();
        }
        return static_cast<long long>(n);
    }
    case nlohmann::json::value_t::string:
        return leadingInteger(value.get_ref<const std::string&>());
    default:
        return 0;
    }
}

// Conversion to unsigned is modular, and the cast keeps the low 32 bits: -1 gives 4294967295 and
// 4294967297 gives 1.
std::uint32_t layoutSeed(const nlohmann::json& value) {
    return static_cast<std::uint32_t>(static_cast<unsigned long long>(layoutInteger(value)));
}

const nlohmann::json* layoutMember(const nlohmann::json& value, std::string_view key) {
    // A non-object, such as an array or a number, has no members, so every keyed read of it yields
    // 0.
    if (!value.is_object()) {
        return nullptr;
    }
    const auto& object = value.get_ref<const nlohmann::json::object_t&>();
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

double layoutNumber(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* member = layoutMember(object, key);
    // A member of the wrong type still reads as 0, through the value overload's default case.
    return member ? layoutNumber(*member) : 0.0;
}

long long layoutInteger(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* member = layoutMember(object, key);
    return member ? layoutInteger(*member) : 0;
}

} // namespace arena
