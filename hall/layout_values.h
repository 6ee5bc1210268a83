#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace arena {

// The arena's "width" or "depth" from a layout document's "parameters", read leniently (a
// string for its leading number, anything else 0). Documents reach the scene validated, but
// a hall is never built from a non-finite or absurd extent: those read as 0 or are held to
// 1000 m, so loops over the extent always end.
double layoutExtent(const nlohmann::json& layout, std::string_view key);

// Element i of an array member (position, size), 0 when missing or mistyped.
double layoutElement(const nlohmann::json& object, std::string_view key, std::size_t i);

// A string member, empty when missing or not a string.
std::string_view layoutString(const nlohmann::json& object, std::string_view key);

// The "parameters" member's number (such as "wear"), 0 when missing.
double layoutParameter(const nlohmann::json& layout, std::string_view key);

// The array member, or an empty array when missing or not an array.
const nlohmann::json& layoutArray(const nlohmann::json& object, std::string_view key);

} // namespace arena
