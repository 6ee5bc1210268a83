#include "generator/json_read.h"
#include "generator/layout_document.h"

#include <array>
#include <fstream>
#include <system_error>

namespace arena {

namespace {

// Deeper than limit? Counts brackets outside strings; exact for any text the parser would accept.
bool nestedDeeperThan(std::string_view text, std::size_t limit) {
    // Bytes that matter outside (bit 1) and inside (bit 2) strings; everything else is skipped fast.
    static constexpr auto kinds = [] {
        std::array<unsigned char, 256> table{};
        for (unsigned char c : {'[', ']', '{', '}'}) {
            table[c] = 1;
        }
        table['"'] = 3;
        table['\\'] = 2;
        return table;
    }();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    std::size_t depth = 0;
    while (p < end) {
        while (p < end && (kinds[*p] & 1) == 0) {
            ++p;
        }
        if (p == end) {
            break;
        }
        const unsigned char c = *p++;
        if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            depth -= depth > 0 ? 1 : 0;
        } else { // a string: skip to its closing quote, over escapes
            while (p < end) {
                while (p < end && (kinds[*p] & 2) == 0) {
                    ++p;
                }
                if (p < end && *p++ == '"') {
                    break;
                }
                if (p < end) {
                    ++p; // the escaped byte
                }
            }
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
