#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace arena {

// The preview's one-line summary: floor area, width × depth and the number of placed modules.
QString layoutSummary(const nlohmann::json& layout);

} // namespace arena
