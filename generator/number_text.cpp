#include "generator/number_text.h"

#include <charconv>

namespace arena {

void appendNumber(std::string& out, double value) {
    // to_chars in general format with a precision is specified as %.*g in the "C" locale.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

std::string numberText(double value) {
    std::string text;
    appendNumber(text, value);
    return text;
}

} // namespace arena
