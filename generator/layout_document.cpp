/*
 * Writes the schema 2 layout document by hand, with fixed member order and line breaks, so the
 * same inputs always give the same bytes. The kit's asset lines and its per-asset prop size
 * strings are formatted once in a static KitText and reused whenever the asset list equals the
 * kit; any other list is formatted on each call. Prop coordinates go through a per-call
 * PositionTexts cache, and every number uses the same 17-significant-digit general format, so a
 * cached text matches a freshly formatted one.
 */
#include "generator/layout_document.h"

#include "generator/number_text.h"

#include <array>
#include <bit>
#include <charconv>

namespace arena {

namespace {

// 24 characters hold any long long with its sign; to_chars writes no terminator, so only the range
// up to result.ptr is appended.
void appendInteger(std::string& out, long long value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Writes "[a,b,c]" with no spaces.
void appendTriple(std::string& out, double a, double b, double c) {
    out += '[';
    appendNumber(out, a);
    out += ',';
    appendNumber(out, b);
    out += ',';
    appendNumber(out, c);
    out += ']';
}

// The "assets" lines, from the line after "assets":[ up to and including its closing line.
std::string assetLines(const std::vector<Asset>& assets) {
    std::string out;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const Asset& asset = assets[i];
        // Each asset takes one line indented by four spaces, with a comma after every asset but
        // the last.
        out += "    {\"type\":\"";
        out += asset.type;
        out += "\",\"size\":";
        appendTriple(out, asset.size[0], asset.size[1], asset.size[2]);
        out += ",\"parts\":[";
        for (std::size_t k = 0; k < asset.parts.size(); ++k) {
            const Part& part = asset.parts[k];
            if (k > 0) {
                out += ',';
            }
            out += "{\"shape\":\"";
            out += part.shape;
            out += "\",\"material\":\"";
            out += part.material;
            out += "\",\"position\":";
            appendTriple(out, part.position[0], part.position[1], part.position[2]);
            out += ",\"size\":";
            appendTriple(out, part.size[0], part.size[1], part.size[2]);
            out += '}';
        }
        out += "]}";
        if (i + 1 < assets.size()) {
            out += ',';
        }
        out += '\n';
    }
    // The closing line carries a comma because "props" always follows.
    out += "  ],\n";
    return out;
}

// The "size" member of a prop of each asset, as laid (index 0) and turned a quarter (index 1).
std::vector<std::array<std::string, 2>> propSizes(const std::vector<Asset>& assets) {
    std::vector<std::array<std::string, 2>> sizes;
    sizes.reserve(assets.size());
    for (const Asset& asset : assets) {
        auto& texts = sizes.emplace_back();
        texts[0] = ",\"size\":";
        appendTriple(texts[0], asset.size[0], asset.size[1], asset.size[2]);
        texts[1] = ",\"size\":";
        // The turned text swaps the x and y extents, so a wall sized [2.8,0.32,2.04] is written as
        // [0.32,2.8,2.04] at 90° or 270°.
        appendTriple(texts[1], asset.size[1], asset.size[0], asset.size[2]);
    }
    return sizes;
}

// The kit never changes, so its lines (about 8 kB of the document) and prop sizes are formatted once.
struct KitText {
    // The initializers call kitAssets, so the kit is built, if it is not already, when this text
    // is first needed.
    std::string lines = assetLines(kitAssets());
    std::vector<std::array<std::string, 2>> sizes = propSizes(kitAssets());
};

const KitText& kitText() {
    // Formatted on the first writeLayoutDocument call that is given the kit, then shared by every
    // later call.
    static const KitText text;
    return text;
}

// Prop positions repeat along rows and columns (a few dozen distinct values in a layout of hundreds
// of props), and 17-digit formatting is the writer's main cost, so each value is formatted once.
class PositionTexts {
public:
    void append(std::string& out, double value) {
        // Keyed on the bit pattern, so 0.0 and −0.0 get separate entries, and equal keys always
        // mean identical text.
        const auto bits = std::bit_cast<std::uint64_t>(value);
        // Multiplying and keeping the top 7 bits gives a start slot from 0 to 127; collisions
        // probe forward one slot at a time, wrapping at the end.
        std::size_t slot = static_cast<std::size_t>((bits * 0x9e3779b97f4a7c15u) >> 57);
        for (std::size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
            Entry& entry = entries_[slot];
            if (entry.used && entry.bits == bits) {
                out.append(entry.text, entry.length);
                return;
            }
            if (!entry.used) {
                // Uses the same format and precision as appendNumber, so cached and uncached text
                // agree; 32 bytes hold any such output.
                const auto result = std::to_chars(entry.text, entry.text + sizeof entry.text, value,
                                                  std::chars_format::general, 17);
                entry.used = true;
                entry.bits = bits;
                // The length is below 32, so it fits an unsigned char.
                entry.length = static_cast<unsigned char>(result.ptr - entry.text);
                out.append(entry.text, entry.length);
                return;
            }
        }
        // Once all 128 slots are taken, later values are formatted on every use; the output is the
        // same.
        appendNumber(out, value); // full table: more distinct values than any grid has
    }

private:
    static constexpr std::size_t kSlots = 128;
    struct Entry {
        bool used = false;
        std::uint64_t bits = 0;
        unsigned char length = 0;
        char text[32];
    };
    std::array<Entry, kSlots> entries_{};
};

} // namespace

std::string writeLayoutDocument(const Params& params, const std::vector<Asset>& assets,
                                const std::vector<Prop>& props) {
    // The address check catches build, which passes kitAssets() itself; an equal copy, such as one
    // from kit(), falls back to an element-wise compare and still uses the cached text.
    const bool isKit = &assets == &kitAssets() || assets == kitAssets();
    std::vector<std::array<std::string, 2>> otherSizes;
    if (!isKit) {
        otherSizes = propSizes(assets);
    }
    const auto& sizes = isKit ? kitText().sizes : otherSizes;
    std::string out;
    // This is only a capacity estimate of about 160 bytes per prop line plus the header.
    out.reserve((isKit ? kitText().lines.size() : 0) + 512 + props.size() * 160);
    out += "{\n"
           "  \"schema_version\":2,\"generator_version\":\"2.0.0\",\"kit_version\":\"1.0.0\","
           "\"material_version\":\"2.0.0\",\n"
           "  \"units\":\"meters\",\"seed\":";
    appendInteger(out, params.seed);
    out += ",\n  \"parameters\":{\"width\":";
    appendNumber(out, params.width);
    out += ",\"depth\":";
    appendNumber(out, params.depth);
    out += ",\"density\":";
    appendNumber(out, params.density);
    out += ",\"wear\":";
    appendNumber(out, params.wear);
    // The constraints are written as constant text and are not derived from the parameters.
    out += "},\n"
           "  \"constraints\":{\"central_lane_width\":3,\"perimeter_clearance\":2,\"spawn_depth\":3.5},\n"
           "  \"assets\":[\n";
    if (isKit) {
        out += kitText().lines;
    } else {
        out += assetLines(assets);
    }
    out += "  \"props\":[\n";
    // The cache lives only for this call, so no state carries over between documents.
    PositionTexts positions;
    for (std::size_t i = 0; i < props.size(); ++i) {
        const Prop& prop = props[i];
        // at() throws std::out_of_range for a bad index; the partly built string is then
        // discarded.
        const Asset& asset = assets.at(prop.asset);
        out += "    {\"id\":";
        appendInteger(out, static_cast<long long>(i));
        out += ",\"type\":\"";
        out += asset.type;
        out += "\",\"position\":[";
        positions.append(out, prop.x);
        out += ',';
        positions.append(out, prop.y);
        out += ",0]";
        // A rotation not divisible by 180 (90 or 270) selects the turned size text.
        out += sizes[prop.asset][prop.rotation % 180 != 0 ? 1 : 0];
        out += ",\"rotation\":";
        appendInteger(out, prop.rotation);
        out += ",\"finish_seed\":";
        appendInteger(out, prop.finishSeed);
        // Every prop but the last ends with a comma.
        out += i + 1 < props.size() ? "},\n" : "}\n";
    }
    out += "  ]\n}\n";
    return out;
}

} // namespace arena
