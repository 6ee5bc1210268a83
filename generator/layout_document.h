#pragma once

#include "generator/json_read.h" // the lenient value readings consumers apply to a document
#include "generator/layout.h"

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace arena {

// The reader's messages, shown to the user as they are.
inline constexpr const char* kSchemaMessage = "Choose an Orvex schema 2 layout JSON.";
inline constexpr const char* kParametersMessage = "Invalid arena dimensions or parameters.";
inline constexpr const char* kAssetKitMessage = "Invalid asset kit.";
inline constexpr const char* kAssetDimensionsMessage = "Invalid asset dimensions.";
inline constexpr const char* kPropPositionMessage = "Invalid prop position.";
inline constexpr const char* kLayoutFileMessage = "Invalid layout file.";

// Larger files and deeper nesting are refused as not being a layout: no layout comes near either,
// and deep trees would exhaust the stack in recursive JSON operations later.
inline constexpr std::size_t kMaxLayoutBytes = 64u << 20;
inline constexpr std::size_t kMaxLayoutNesting = 512;

// The schema 2 document text for these parameters, kit and props, byte for byte as build() returns it.
// Every prop's asset must index into assets (std::out_of_range otherwise).
std::string writeLayoutDocument(const Params& params, const std::vector<Asset>& assets,
                                const std::vector<Prop>& props);

struct LayoutRead {          // either the parsed document or the reader's message
    nlohmann::json document; // valid when error is empty
    std::string error;
    bool ok() const { return error.empty(); }
};

// Parses and checks a layout document; the document is kept exactly as read.
LayoutRead readLayoutText(std::string_view text);

// The same for a file; an unreadable, special or oversized file reads as kSchemaMessage.
LayoutRead readLayoutFile(const std::filesystem::path& path);

// The reader's checks on an already parsed document: empty when it is a usable layout, else the message.
std::string checkLayoutDocument(const nlohmann::json& document);

} // namespace arena
