/*
 * Turns client bytes into checked values: it validates and decodes UTF-8 by hand, cleans player
 * names and room codes, and reads join and input messages so that a member of the wrong type or a
 * non-finite number leaves its field unset instead of failing the message. Input arrives two ways:
 * readInput picks members out of a parsed tree, while readClientMessage streams the text through
 * the MessageReader SAX handler without building one. Both routes end in clamped, so their numbers
 * share the same ranges. codePointAt is the one UTF-8 rule, used by decodeUtf8 for names and by
 * isValidUtf8 for whole frames.
 */
#include "rooms/protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace arena::server {
namespace {

// The code point at text[i] and its length in bytes; length 0 when no valid sequence starts there
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t codePointAt(std::string_view text, std::size_t i, char32_t& cp) {
    // The lead byte decides the sequence length and keeps its payload bits. minimum is the
    // smallest value that really needs that many bytes, so an overlong form such as C0 80 (which
    // decodes to 0, below 0x80) is rejected at the end.
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so nothing is read past the end.
    if (i + length > text.size())
        return 0;
    // Each continuation byte must be 10xxxxxx and adds six bits. For example, E2 82 AC gives 0x2,
    // then 0x82, then 0x20AC.
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Surrogate halves and values above U+10FFFF, which four bytes can reach, return 0 just like
    // overlong forms.
    return cp >= minimum && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) ? length : 0;
}

// Decodes UTF-8 into code points, skipping every byte that does not start a valid sequence.
std::vector<char32_t> decodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    // Every code point takes at least one byte, so this reserve is never exceeded.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t length = codePointAt(text, i, cp);
        // Only the bad lead byte is skipped, so a valid sequence right after it is still decoded;
        // for example, FF 41 yields just 'A'.
        if (length == 0) {
            ++i;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

// This is the inverse of codePointAt for the values it accepts. Its only caller passes code points
// that came out of decodeUtf8, so every value here is already in range and not a surrogate.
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

// Covers the C0 controls, DEL and the C1 range. Because names lose these before trimming, tabs and
// newlines never reach isSpace.
bool isControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// The ASCII space, the listed Unicode spaces and FEFF all count as white space, so a name made
// only of them trims to nothing and becomes "Player".
bool isSpace(char32_t cp) {
    return cp == U' ' || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// The back is trimmed first, so the single erase at the front shifts only the characters that
// remain.
void trim(std::vector<char32_t>& text) {
    while (!text.empty() && isSpace(text.back()))
        text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    text.erase(text.begin(), first);
}

// A missing member, a non-number, or a NaN or infinite value all give nullopt, which InputMessage
// treats as "keep the previous value".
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

// The numbers brought into their ranges; a value that is not finite stays unset.
InputMessage clamped(InputMessage input) {
    // finite checks again because readClientMessage fills the fields straight from SAX numbers
    // without finiteNumber.
    const auto finite = [](std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; };
    const auto clampAxis = [&](std::optional<double> v) {
        v = finite(v);
        return v ? std::optional<double>(std::clamp(*v, -1.0, 1.0)) : std::nullopt;
    };
    // The movement axes clamp to [-1, 1]; for example, 3.5 becomes 1 and -7 becomes -1.
    input.forward = clampAxis(input.forward);
    input.side = clampAxis(input.side);
    // Keeping the heading within one turn keeps later sums and the state's numbers small.
    if (const auto yaw = finite(input.yaw))
        input.yaw = std::remainder(*yaw, 2 * std::numbers::pi);
    else
        input.yaw.reset();
    // Pitch is clamped to ±1.25 rather than wrapped. Yaw above wraps into [-π, π] instead; for
    // example, 7.0 becomes 7 − 2π ≈ 0.717.
    if (const auto pitch = finite(input.pitch))
        input.pitch = std::clamp(*pitch, -1.25, 1.25);
    else
        input.pitch.reset();
    return input;
}

// SAX events of one message: the top level must be an object; of its members only "op" and the
// input's are kept, each as its last occurrence, and any value of another type unsets it.
struct MessageReader {
    using json = nlohmann::json;
    // none means an unknown key, or a value that has already been consumed, so the next value is
    // ignored.
    enum class Slot { none, op, forward, side, yaw, pitch, sprint, fire };

    ClientMessage message;
    // This is set only when the very first event opens an object. A bare array, string or number
    // leaves it false, and readClientMessage then returns nothing.
    bool object = false;
    // 0 outside the top value, 1 inside the top-level object, and higher inside nested values,
    // whose contents are ignored.
    int depth = 0;
    Slot slot = Slot::none; // the member whose value comes next, at the top level

    std::optional<double>* number() {
        switch (slot) {
        case Slot::forward:
            return &message.input.forward;
        case Slot::side:
            return &message.input.side;
        case Slot::yaw:
            return &message.input.yaw;
        case Slot::pitch:
            return &message.input.pitch;
        default:
            return nullptr;
        }
    }
    std::optional<bool>* flag() {
        return slot == Slot::sprint ? &message.input.sprint
               : slot == Slot::fire ? &message.input.fire
                                    : nullptr;
    }
    // A top-level member's value that is none of the types asked for.
    bool mistyped() {
        // Only a top-level member's value can clear a field. Clearing is what lets a wrongly typed
        // later duplicate override an earlier good value, since the last occurrence wins. The
        // function always returns true, so parsing continues.
        if (depth == 1) {
            if (slot == Slot::op)
                message.op.reset();
            if (auto* n = number())
                n->reset();
            if (auto* f = flag())
                f->reset();
            slot = Slot::none;
        }
        return true;
    }
    // Numbers inside nested values are ignored. At the top level, a number given for a non-numeric
    // slot such as op or fire unsets that slot.
    bool numberValue(double value) {
        if (depth != 1)
            return true;
        if (auto* n = number()) {
            *n = value;
            slot = Slot::none;
            return true;
        }
        return mistyped();
    }

    bool null() { return mistyped(); }
    bool boolean(bool value) {
        if (depth == 1)
            if (auto* f = flag()) {
                *f = value;
                slot = Slot::none;
                return true;
            }
        return mistyped();
    }
    // Integers widen to double, so huge ones lose precision but stay finite.
    bool number_integer(json::number_integer_t value) { return numberValue(double(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return numberValue(double(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return numberValue(value); }
    // Only op accepts a string; for example, {"fire":"yes"} unsets fire.
    bool string(json::string_t& value) {
        if (depth == 1 && slot == Slot::op) {
            message.op = std::move(value);
            slot = Slot::none;
            return true;
        }
        return mistyped();
    }
    bool binary(json::binary_t&) { return mistyped(); }
    // A nested object given as a member value unsets that member. Its own keys are then skipped
    // because depth is above 1.
    bool start_object(std::size_t) {
        if (depth == 0)
            object = true;
        else
            mistyped();
        ++depth;
        return true;
    }
    bool end_object() {
        --depth;
        return true;
    }
    // An array is never an accepted value. At the top level, mistyped does nothing because depth
    // is 0, and object stays false.
    bool start_array(std::size_t) {
        mistyped();
        ++depth;
        return true;
    }
    bool end_array() {
        --depth;
        return true;
    }
    // Nested keys are ignored so that an inner "fire" cannot set the outer one. An unknown
    // top-level key resets slot so that its value is skipped.
    bool key(json::string_t& name) {
        if (depth != 1)
            return true;
        static constexpr std::pair<std::string_view, Slot> kSlots[] = {
            {"op", Slot::op},       {"forward", Slot::forward}, {"side", Slot::side}, {"yaw", Slot::yaw},
            {"pitch", Slot::pitch}, {"sprint", Slot::sprint},   {"fire", Slot::fire},
        };
        slot = Slot::none;
        for (const auto& [key, which] : kSlots)
            if (name == key)
                slot = which;
        return true;
    }
    // Returning false stops sax_parse, which then reports failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

} // namespace

// Controls are removed before trimming, and trimming runs again after the cut. For example, 19
// letters, a space and more letters is cut at 20 code points and then loses the trailing space,
// leaving 19.
std::string sanitizeName(std::string_view raw) {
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

// Only ASCII a–z change. Other bytes, including UTF-8 multi-byte ones, pass through and are then
// refused by isRoomCode.
std::string normalizeRoomCode(std::string_view typed) {
    std::string code(typed);
    for (char& c : code)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return code;
}

// The length is counted in bytes, and no non-ASCII byte is in the alphabet, so any multi-byte
// character fails here.
bool isRoomCode(std::string_view code) {
    return code.size() == kRoomCodeLength && std::all_of(code.begin(), code.end(), [](char c) {
               return kRoomCodeAlphabet.find(c) != std::string_view::npos;
           });
}

// protocol must be a JSON number equal to kProtocolVersion. 1.0 compares equal to 1, while the
// string "1" is refused. An op that is not the string "join" also fails.
std::optional<JoinRequest> readJoin(const nlohmann::json& message) {
    if (!message.is_object())
        return std::nullopt;
    const auto op = message.find("op");
    const auto protocol = message.find("protocol");
    if (op == message.end() || *op != "join" || protocol == message.end() || !protocol->is_number() ||
        *protocol != kProtocolVersion)
        return std::nullopt;
    JoinRequest join;
    const auto name = message.find("name");
    // A missing or non-string name sanitizes from empty text and so becomes "Player".
    join.name = sanitizeName(name != message.end() && name->is_string() ? name->get_ref<const std::string&>()
                                                                        : std::string());
    // A missing or null room leaves room empty. The single character written below fails
    // isRoomCode's length check.
    const auto room = message.find("room");
    if (room != message.end() && room->is_string())
        join.room = room->get<std::string>();
    else if (room != message.end() && !room->is_null())
        join.room = std::string(1, '?'); // a room member of another type names no room that exists
    return join;
}

// A message that is not an object gives an input with every field unset, which changes nothing.
InputMessage readInput(const nlohmann::json& message) {
    InputMessage input;
    if (!message.is_object())
        return input;
    input.forward = finiteNumber(message, "forward");
    input.side = finiteNumber(message, "side");
    input.yaw = finiteNumber(message, "yaw");
    input.pitch = finiteNumber(message, "pitch");
    input.sprint = boolean(message, "sprint");
    input.fire = boolean(message, "fire");
    return clamped(input);
}

std::optional<ClientMessage> readClientMessage(std::string_view text) {
    MessageReader reader;
    // Besides syntax errors, sax_parse's strict mode fails on any text after the top value.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader) || !reader.object)
        return std::nullopt;
    reader.message.input = clamped(reader.message.input);
    return std::move(reader.message);
}

// nlohmann escapes the text, so quotes or control characters in it still give valid JSON.
std::string errorMessage(std::string_view text) {
    return nlohmann::json{{"op", "error"}, {"message", text}}.dump();
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Messages are mostly ASCII: step over it eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // Any byte with its top bit set ends the fast path, and that word is then checked
            // sequence by sequence from i.
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        // The final bytes, fewer than eight, and any non-ASCII runs go through codePointAt one
        // sequence at a time.
        if (i >= text.size())
            break;
        char32_t cp = 0;
        const std::size_t length = codePointAt(text, i, cp);
        // Unlike decodeUtf8, one bad sequence fails the whole text.
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace arena::server
