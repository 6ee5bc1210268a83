/*
 * Turns untrusted client input into bounded values. Player names are decoded from UTF-8 into code
 * points, stripped of control characters, trimmed and cut to a maximum length, then encoded again.
 * Room codes are upper-cased and checked against a fixed alphabet. Join and input messages are
 * read from parsed JSON one field at a time, so a missing or wrongly typed field becomes an empty
 * optional or a default rather than an error. Error replies are built as JSON text.
 */
#include "server/protocol.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace arena::server {
namespace {

// Decodes UTF-8 into code points, skipping every byte that does not start a valid sequence
// (overlong forms, surrogates and values above U+10FFFF included).
std::vector<char32_t> decodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2, cp = b0 & 0x1F, minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3, cp = b0 & 0x0F, minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4, cp = b0 & 0x07, minimum = 0x10000;
        } else {
            ++i;
            continue;
        }
        // A sequence that runs past the end fails here, before any continuation byte is read.
        bool valid = i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            valid = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Each rejected lead byte is skipped on its own, so the bytes after it get their own try.
        // The overlong C0 80 decodes to 0, below the minimum 0x80, so C0 is dropped; then the lone
        // 80 is dropped because it matches no lead pattern.
        valid = valid && cp >= minimum && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (!valid) {
            ++i;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    char bytes[4];
    std::size_t n = 0;
    if (cp < 0x80) {
        bytes[n++] = char(cp);
    } else if (cp < 0x800) {
        bytes[n++] = char(0xC0 | (cp >> 6));
        bytes[n++] = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        bytes[n++] = char(0xE0 | (cp >> 12));
        bytes[n++] = char(0x80 | ((cp >> 6) & 0x3F));
        bytes[n++] = char(0x80 | (cp & 0x3F));
    } else {
        bytes[n++] = char(0xF0 | (cp >> 18));
        bytes[n++] = char(0x80 | ((cp >> 12) & 0x3F));
        bytes[n++] = char(0x80 | ((cp >> 6) & 0x3F));
        bytes[n++] = char(0x80 | (cp & 0x3F));
    }
    out.append(bytes, n);
}

bool isControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Besides U+0020, this counts the no-break, Ogham and U+2000 to U+200A spaces, the line and
// paragraph separators, and the byte-order mark, so none of them can pad a name.
bool isSpace(char32_t cp) {
    return cp == U' ' || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

void trim(std::vector<char32_t>& text) {
    while (!text.empty() && isSpace(text.back()))
        text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    text.erase(text.begin(), first);
}

std::optional<double> finiteNumber(const nlohmann::json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<bool> boolean(const nlohmann::json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

} // namespace

std::string sanitizeName(std::string_view raw) {
    // Control characters are removed before the first trim, so a space hidden behind a trailing
    // tab is trimmed too. The length counts code points, not bytes. The second trim removes a
    // space the cut exposes: with a maximum of 3, "ab cd" becomes "ab " and then "ab". A name left
    // empty becomes "Player".
    auto text = decodeUtf8(raw);
    std::erase_if(text, isControl);
    trim(text);
    if (text.size() > kMaxNameLength)
        text.resize(kMaxNameLength);
    trim(text);
    if (text.empty())
        return "Player";
    std::string out;
    for (const char32_t cp : text)
        appendUtf8(out, cp);
    return out;
}

// Upper-cases ASCII letters only; every other byte, spaces included, is kept for isRoomCode to
// judge.
std::string normalizeRoomCode(std::string_view typed) {
    std::string code(typed);
    for (char& c : code)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return code;
}

bool isRoomCode(std::string_view code) {
    return code.size() == kRoomCodeLength && std::all_of(code.begin(), code.end(), [](char c) {
               return kRoomCodeAlphabet.find(c) != std::string_view::npos;
           });
}

std::optional<JoinRequest> readJoin(const nlohmann::json& message) {
    if (!message.is_object())
        return std::nullopt;
    const auto op = message.find("op");
    const auto protocol = message.find("protocol");
    // protocol must be a JSON number equal to kProtocolVersion; the same value sent as a string is
    // refused.
    if (op == message.end() || *op != "join" || protocol == message.end() || !protocol->is_number() ||
        *protocol != kProtocolVersion)
        return std::nullopt;
    JoinRequest join;
    const auto name = message.find("name");
    // A missing or non-string name is sanitized from empty text and so becomes "Player".
    join.name = sanitizeName(name != message.end() && name->is_string() ? name->get_ref<const std::string&>()
                                                                        : std::string());
    const auto room = message.find("room");
    // The room text is kept as sent, neither normalized nor checked here; an absent or null room
    // leaves join.room as constructed.
    if (room != message.end() && room->is_string())
        join.room = room->get<std::string>();
    else if (room != message.end() && !room->is_null())
        join.room = std::string(1, '?'); // a room member of another type names no room that exists
    return join;
}

InputMessage readInput(const nlohmann::json& message) {
    // A non-object message gives an input with every field empty. Otherwise each field is read on
    // its own, so one bad field leaves the rest set.
    InputMessage input;
    if (!message.is_object())
        return input;
    const auto clampAxis = [](std::optional<double> v) {
        return v ? std::optional<double>(std::clamp(*v, -1.0, 1.0)) : std::nullopt;
    };
    // Axes are clamped to [-1, 1], so a forward of 3 reads as 1. The yaw below is folded by
    // std::remainder into [-pi, pi], so 7 becomes about 0.72.
    input.forward = clampAxis(finiteNumber(message, "forward"));
    input.side = clampAxis(finiteNumber(message, "side"));
    // Keeping the heading within one turn keeps later sums and the state's numbers small.
    if (const auto yaw = finiteNumber(message, "yaw"))
        input.yaw = std::remainder(*yaw, 2 * std::numbers::pi);
    if (const auto pitch = finiteNumber(message, "pitch"))
        input.pitch = std::clamp(*pitch, -1.25, 1.25);
    input.sprint = boolean(message, "sprint");
    input.fire = boolean(message, "fire");
    return input;
}

// nlohmann's dump escapes the text, and by default it throws if the text is not valid UTF-8.
std::string errorMessage(std::string_view text) {
    return nlohmann::json{{"op", "error"}, {"message", text}}.dump();
}

} // namespace arena::server
