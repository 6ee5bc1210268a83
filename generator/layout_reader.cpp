/*
 * Decides whether layout text or a layout file is usable and returns either the parsed document or
 * a user-facing message. readLayoutFile accepts only a regular file within the size limit, reads
 * it and passes the text to readLayoutText. That function rejects oversized or too deeply nested
 * text before parsing, parses with exceptions off, and then runs checkLayoutDocument. The checker
 * returns the header's fixed messages for schema, range, kit and position faults, and composes an
 * "Invalid layout file: …" description with indexes for structural faults. The document is kept
 * only when no message results.
 */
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
        // Built at compile time by the immediately invoked lambda; every byte not listed stays 0
        // and is skipped by both scanning loops.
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
        // Outside a string, only brackets and a quote stop the scan.
        while (p < end && (kinds[*p] & 1) == 0) {
            ++p;
        }
        if (p == end) {
            break;
        }
        const unsigned char c = *p++;
        if (c == '[' || c == '{') {
            // Returns as soon as the count passes the limit; with 512, the 513th unclosed bracket
            // returns true.
            if (++depth > limit) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            // An unmatched closer leaves depth at 0 instead of wrapping the unsigned count.
            depth -= depth > 0 ? 1 : 0;
        } else { // a string: skip to its closing quote, over escapes
            while (p < end) {
                // Inside a string, only a quote or a backslash stops the scan.
                while (p < end && (kinds[*p] & 2) == 0) {
                    ++p;
                }
                // A quote ends the string. A backslash falls through and skips the next byte, so
                // the \" inside "a\"b" does not end it.
                if (p < end && *p++ == '"') {
                    break;
                }
                if (p < end) {
                    ++p; // the escaped byte
                }
            }
        }
    }
    // Reached the end, possibly inside an unterminated string, without passing the limit.
    return false;
}

std::string fault(const std::string& description) {
    // For example, "asset 3 is not an object" becomes "Invalid layout file: asset 3 is not an
    // object."
    return description.empty() ? std::string(kLayoutFileMessage)
                               : "Invalid layout file: " + description + ".";
}

enum class Triple { ok, wrongCount, notAList };

// A missing member or a list of another length is a count fault; anything but a list is structural.
Triple triple(const nlohmann::json* value) {
    if (value == nullptr) {
        return Triple::wrongCount;
    }
    if (!value->is_array()) {
        return Triple::notAList;
    }
    return value->size() == 3 ? Triple::ok : Triple::wrongCount;
}

} // namespace

std::string checkLayoutDocument(const nlohmann::json& document) {
    if (!document.is_object()) {
        return kSchemaMessage;
    }
    // Read leniently, so 2.7 and the string "2" both read 2 and pass.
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
    static const nlohmann::json none;
    const nlohmann::json& p = parameters ? *parameters : none;
    // The parameters are read leniently, so a string such as "40 m" counts as 40.
    if (!parametersValid(layoutNumber(p, "width"), layoutNumber(p, "depth"), layoutNumber(p, "density"),
                         layoutNumber(p, "wear"))) {
        return kParametersMessage;
    }

    // Descriptions are only composed for a fault: a valid document is walked without allocating.
    for (std::size_t i = 0; i < assets->size(); ++i) {
        // Only each asset's "parts" is examined here; its type and size are not checked.
        const nlohmann::json& asset = (*assets)[i];
        // The lambda defers building the name until a fault needs it.
        const auto name = [&] { return "asset " + std::to_string(i); };
        if (!asset.is_object()) {
            return fault(name() + " is not an object");
        }
        const nlohmann::json* parts = layoutMember(asset, "parts");
        if (parts == nullptr || !parts->is_array()) {
            return kAssetKitMessage;
        }
        for (std::size_t k = 0; k < parts->size(); ++k) {
            const nlohmann::json& part = (*parts)[k];
            const auto partName = [&] { return "part " + std::to_string(k) + " of " + name(); };
            if (!part.is_object()) {
                return fault(partName() + " is not an object");
            }
            // Both triples must be three-element lists; their elements are not type-checked here.
            for (const char* key : {"position", "size"}) {
                switch (triple(layoutMember(part, key))) {
                case Triple::ok:
                    break;
                case Triple::wrongCount:
                    return kAssetDimensionsMessage;
                case Triple::notAList:
                    return fault(std::string("the ") + key + " of " + partName() + " is not a list");
                }
            }
        }
    }

    for (std::size_t i = 0; i < props->size(); ++i) {
        const nlohmann::json& prop = (*props)[i];
        const auto name = [&] { return "prop " + std::to_string(i); };
        if (!prop.is_object()) {
            return fault(name() + " is not an object");
        }
        // Props are checked only for the shape of their position; the index in a message is the
        // array index.
        switch (triple(layoutMember(prop, "position"))) {
        case Triple::ok:
            break;
        case Triple::wrongCount:
            return kPropPositionMessage;
        case Triple::notAList:
            return fault("the position of " + name() + " is not a list");
        }
    }
    // An empty string means the document is usable.
    return {};
}

LayoutRead readLayoutText(std::string_view text) {
    LayoutRead read;
    // Size and depth are checked before parsing, so the parser never sees text deeper than the
    // limit.
    if (text.size() > kMaxLayoutBytes || nestedDeeperThan(text, kMaxLayoutNesting)) {
        read.error = kSchemaMessage;
        return read;
    }
    // With no callback and allow_exceptions set to false, malformed JSON yields a discarded value
    // instead of throwing.
    nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) {
        read.error = kSchemaMessage;
        return read;
    }
    read.error = checkLayoutDocument(document);
    if (read.ok()) {
        // On failure the returned document stays null and only the error is set.
        read.document = std::move(document);
    }
    return read;
}

LayoutRead readLayoutFile(const std::filesystem::path& path) {
    // Only regular files: a FIFO or a device could block or never end.
    std::error_code error;
    // The error_code overloads report failure through the code instead of throwing; a missing path
    // also fails here.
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
        // Reading stops once the text exceeds the limit, so a file that grew after the size check
        // still stops within one 64 KiB chunk of it.
        while (text.size() <= kMaxLayoutBytes && file.read(buffer, sizeof buffer).gcount() > 0) {
            text.append(buffer, static_cast<std::size_t>(file.gcount()));
        }
    }
    // If eof is not set, reading stopped early, either because the file failed to open or read or
    // because the size limit was hit, so the file is rejected.
    if (!file.eof() || text.size() > kMaxLayoutBytes) {
        return {{}, kSchemaMessage};
    }
    return readLayoutText(text);
}

} // namespace arena
