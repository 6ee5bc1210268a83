/*
 * Lenient readers over a layout document. Each returns 0, an empty view or an empty array in place
 * of a missing or mistyped value.
 */
#include "hall/layout_values.h"

#include "generator/json_read.h"

#include <algorithm>
#include <cmath>

namespace arena {

double layoutParameter(const nlohmann::json& layout, std::string_view key) {
    const auto* parameters = layoutMember(layout, "parameters");
    return parameters ? layoutNumber(*parameters, key) : 0.0;
}

double layoutExtent(const nlohmann::json& layout, std::string_view key) {
    const double v = layoutParameter(layout, key);
    // NaN or infinity reads as 0. 1500 becomes 1000, and −3 becomes 0.
    return std::isfinite(v) ? std::clamp(v, 0.0, 1000.0) : 0.0;
}

double layoutElement(const nlohmann::json& object, std::string_view key, std::size_t i) {
    const auto* array = layoutMember(object, key);
    if (!array || !array->is_array() || i >= array->size())
        return 0.0;
    return layoutNumber((*array)[i]);
}

std::string_view layoutString(const nlohmann::json& object, std::string_view key) {
    const auto* value = layoutMember(object, key);
    if (!value || !value->is_string())
        return {};
    // The view points into `object`, so it lasts only as long as that document.
    return value->get_ref<const std::string&>();
}

const nlohmann::json& layoutArray(const nlohmann::json& object, std::string_view key) {
    // Static, so the returned reference stays valid after the call.
    static const nlohmann::json empty = nlohmann::json::array();
    const auto* value = layoutMember(object, key);
    return value && value->is_array() ? *value : empty;
}

} // namespace arena
