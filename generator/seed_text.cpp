#include "generator/seed_text.h"

namespace arena {

namespace {

// Length of the white space or line break (ASCII or Unicode, UTF-8 encoded) starting at text[i], or 0.
std::size_t spaceAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const unsigned c = byte(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
        return 1;
    }
    if (c == 0xc2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xa0)) {
        return 2; // NEL, no-break space
    }
    if (c == 0xe1 && byte(i + 1) == 0x9a && byte(i + 2) == 0x80) {
        return 3; // ogham space mark
    }
    if (c == 0xe2 && byte(i + 1) == 0x80) {
        const unsigned d = byte(i + 2);
        if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) {
            return 3; // en quad … hair space, line and paragraph separators, narrow no-break space
        }
    }
    if (c == 0xe2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9f) {
        return 3; // medium mathematical space
    }
    if (c == 0xe3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) {
        return 3; // ideographic space
    }
    return 0;
}

std::string_view trimmed(std::string_view text) {
    std::size_t start = 0;
    while (std::size_t n = spaceAt(text, start)) {
        start += n;
    }
    text.remove_prefix(start);
    // Trailing white space: find the last position after which only white space follows.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = spaceAt(text, i)) {
            i += n;
        } else {
            end = ++i;
        }
    }
    return text.substr(0, end);
}

} // namespace

std::optional<std::uint32_t> parseSeedText(std::string_view text) {
    const std::string_view digits = trimmed(text);
    if (digits.empty()) {
        return std::nullopt;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    if (digits.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xffffffffu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace arena
