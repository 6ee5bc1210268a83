#include "generator/layout_document.h"

#include "generator/json_read.h"
#include "generator/number_text.h"

#include <charconv>
#include <fstream>
#include <system_error>

namespace arena {

namespace {

void appendInteger(std::string& out, long long value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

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
    out += "  ],\n";
    return out;
}

// The kit never changes, so its lines (about 8 kB of the document) are formatted once.
const std::string& kitLines() {
    static const std::string lines = assetLines(kitAssets());
    return lines;
}

} // namespace

std::string writeLayoutDocument(const Params& params, const std::vector<Asset>& assets,
                                const std::vector<Prop>& props) {
    const bool isKit = &assets == &kitAssets() || assets == kitAssets();
    std::string out;
    out.reserve((isKit ? kitLines().size() : 0) + 512 + props.size() * 160);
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
    out += "},\n"
           "  \"constraints\":{\"central_lane_width\":3,\"perimeter_clearance\":2,\"spawn_depth\":3.5},\n"
           "  \"assets\":[\n";
    if (isKit) {
        out += kitLines();
    } else {
        out += assetLines(assets);
    }
    out += "  \"props\":[\n";
    for (std::size_t i = 0; i < props.size(); ++i) {
        const Prop& prop = props[i];
        const Asset& asset = assets.at(prop.asset);
        const bool quarterTurn = prop.rotation % 180 != 0;
        out += "    {\"id\":";
        appendInteger(out, static_cast<long long>(i));
        out += ",\"type\":\"";
        out += asset.type;
        out += "\",\"position\":[";
        appendNumber(out, prop.x);
        out += ',';
        appendNumber(out, prop.y);
        out += ",0],\"size\":";
        appendTriple(out, asset.size[quarterTurn ? 1 : 0], asset.size[quarterTurn ? 0 : 1], asset.size[2]);
        out += ",\"rotation\":";
        appendInteger(out, prop.rotation);
        out += ",\"finish_seed\":";
        appendInteger(out, prop.finishSeed);
        out += i + 1 < props.size() ? "},\n" : "}\n";
    }
    out += "  ]\n}\n";
    return out;
}

namespace {

// Deeper than limit? Counts brackets outside strings; exact for any text the parser would accept.
bool nestedDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::string fault(const std::string& description) {
    return description.empty() ? std::string(kLayoutFileMessage)
                               : "Invalid layout file: " + description + ".";
}

// "" when value is an array of three, otherwise the message: count for a missing member or a list of
// another length, a structural fault for anything that is not a list at all.
std::string checkTriple(const nlohmann::json* value, const char* countMessage, const std::string& what) {
    if (value == nullptr) {
        return countMessage;
    }
    if (!value->is_array()) {
        return fault(what + " is not a list");
    }
    return value->size() == 3 ? std::string() : std::string(countMessage);
}

} // namespace

std::string checkLayoutDocument(const nlohmann::json& document) {
    if (!document.is_object()) {
        return kSchemaMessage;
    }
    if (layoutInteger(document, "schema_version") != 2) {
        return kSchemaMessage;
    }
    const nlohmann::json* props = layoutMember(document, "props");
    if (props == nullptr || !props->is_array()) {
        return kSchemaMessage;
    }
    const nlohmann::json* assets = layoutMember(document, "assets");
    if (assets == nullptr || !assets->is_array()) {
        return kSchemaMessage;
    }

    // A missing "parameters" reads as all zeros and so fails the range check; one of another kind is a
    // structural fault.
    const nlohmann::json* parameters = layoutMember(document, "parameters");
    if (parameters != nullptr && !parameters->is_object()) {
        return fault("\"parameters\" is not an object");
    }
    const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json& p = parameters ? *parameters : empty;
    if (!parametersValid(layoutNumber(p, "width"), layoutNumber(p, "depth"), layoutNumber(p, "density"),
                         layoutNumber(p, "wear"))) {
        return kParametersMessage;
    }

    std::size_t assetIndex = 0;
    for (const nlohmann::json& asset : *assets) {
        const std::string name = "asset " + std::to_string(assetIndex++);
        if (!asset.is_object()) {
            return fault(name + " is not an object");
        }
        const nlohmann::json* parts = layoutMember(asset, "parts");
        if (parts == nullptr || !parts->is_array()) {
            return kAssetKitMessage;
        }
        std::size_t partIndex = 0;
        for (const nlohmann::json& part : *parts) {
            const std::string partName = "part " + std::to_string(partIndex++) + " of " + name;
            if (!part.is_object()) {
                return fault(partName + " is not an object");
            }
            std::string message = checkTriple(layoutMember(part, "position"), kAssetDimensionsMessage,
                                              "the position of " + partName);
            if (message.empty()) {
                message = checkTriple(layoutMember(part, "size"), kAssetDimensionsMessage,
                                      "the size of " + partName);
            }
            if (!message.empty()) {
                return message;
            }
        }
    }

    std::size_t propIndex = 0;
    for (const nlohmann::json& prop : *props) {
        const std::string name = "prop " + std::to_string(propIndex++);
        if (!prop.is_object()) {
            return fault(name + " is not an object");
        }
        std::string message =
            checkTriple(layoutMember(prop, "position"), kPropPositionMessage, "the position of " + name);
        if (!message.empty()) {
            return message;
        }
    }
    return {};
}

LayoutRead readLayoutText(std::string_view text) {
    LayoutRead read;
    if (text.size() > kMaxLayoutBytes || nestedDeeperThan(text, kMaxLayoutNesting)) {
        read.error = kSchemaMessage;
        return read;
    }
    nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) {
        read.error = kSchemaMessage;
        return read;
    }
    read.error = checkLayoutDocument(document);
    if (read.ok()) {
        read.document = std::move(document);
    }
    return read;
}

LayoutRead readLayoutFile(const std::filesystem::path& path) {
    // Only regular files: a FIFO or a device could block or never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return {{}, kSchemaMessage};
    }
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxLayoutBytes) {
        return {{}, kSchemaMessage};
    }
    std::ifstream file(path, std::ios::binary);
    std::string text;
    if (file) {
        char buffer[65536];
        while (text.size() <= kMaxLayoutBytes && file.read(buffer, sizeof buffer).gcount() > 0) {
            text.append(buffer, static_cast<std::size_t>(file.gcount()));
        }
    }
    if (!file.eof() || text.size() > kMaxLayoutBytes) {
        return {{}, kSchemaMessage};
    }
    return readLayoutText(text);
}

} // namespace arena
