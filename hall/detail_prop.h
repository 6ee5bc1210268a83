#pragma once

#include "scenegraph/node.h"

#include <nlohmann/json.hpp>

namespace arena {

// Adds fabrication details (gelcoat seams, bolts, team markers and an identification sign on
// both faces) to every fibreglass box panel of the asset that is at least 2 m long. `prop`
// supplies "id" (team colour and sign title), `asset` the "parts"; a null asset adds nothing.
void OADetailProp(const NodePtr& propNode, const nlohmann::json& prop, const nlohmann::json* asset);

} // namespace arena
