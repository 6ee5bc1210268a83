/*
 * Builds the game's collision World from a layout document. Width and depth come from
 * "parameters"; each asset type maps to its "parts" list; each prop of a known type turns its
 * parts into axis-aligned boxes, rotated about the vertical by the prop's rotation and placed at
 * its position. Four wall boxes are appended last. *complete tells whether every prop box fit
 * under maxPropBoxes.
 */
#include "game/arena_setup.h"

#include "generator/json_read.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace arena::play {

namespace {

using nlohmann::json;

// Null when the member is absent or not an array.
const json::array_t* listMember(const json& object, std::string_view key) {
    const json* member = layoutMember(object, key);
    return member && member->is_array() ? &member->get_ref<const json::array_t&>() : nullptr;
}

// Element i of a three-number list; a short or missing list reads its absent numbers as 0.
double component(const json::array_t* list, std::size_t i) {
    return list && i < list->size() ? layoutNumber((*list)[i]) : 0.0;
}

Vec triple(const json& object, std::string_view key) {
    const json::array_t* list = listMember(object, key);
    return {component(list, 0), component(list, 1), component(list, 2)};
}

const std::string* typeOf(const json& object) {
    const json* type = layoutMember(object, "type");
    return type && type->is_string() ? &type->get_ref<const std::string&>() : nullptr;
}

} // namespace

World buildWorld(const json& layout, bool* complete) {
    const json* parameters = layoutMember(layout, "parameters");
    const double width = parameters ? layoutNumber(*parameters, "width") : 0.0;
    const double depth = parameters ? layoutNumber(*parameters, "depth") : 0.0;
    std::vector<Obstacle> boxes;

    // A later asset of the same type replaces an earlier one.
    std::map<std::string, const json::array_t*, std::less<>> parts;
    // An asset whose parts are not an array stores null, which still replaces an earlier list and
    // makes props of that type contribute nothing.
    if (const json::array_t* assets = listMember(layout, "assets"))
        for (const json& asset : *assets)
            if (const std::string* type = typeOf(asset))
                parts[*type] = listMember(asset, "parts");

    bool allBoxes = true;
    if (const json::array_t* props = listMember(layout, "props")) {
        for (const json& prop : *props) {
            // Once the cap is hit, all remaining props are skipped.
            if (!allBoxes)
                break;
            const std::string* type = typeOf(prop);
            const auto found = type ? parts.find(*type) : parts.end();
            if (found == parts.end() || !found->second)
                continue;
            // The document is z-up: its (x, y, height) is the game's (x, z, y).
            const Vec p = triple(prop, "position");
            const double theta = layoutNumber(prop, "rotation") * std::numbers::pi / 180;
            const double c = std::cos(theta);
            const double s = std::sin(theta);
            for (const json& part : *found->second) {
                // Checked before each push, so prop boxes never exceed maxPropBoxes and the total
                // never exceeds it plus the four walls.
                if (boxes.size() == maxPropBoxes) {
                    allBoxes = false;
                    break;
                }
                const Vec o = triple(part, "position");
                const Vec size = triple(part, "size");
                // Rotates the part's offset about the prop: at 90° (c = 0, s = 1) an offset (1, 0)
                // lands at (0, 1).
                const double cx = p.x + o.x * c - o.y * s;
                const double cy = p.y + o.x * s + o.y * c;
                // Half extents of the box enclosing the rotated footprint: size (2, 1) at 90°
                // gives hx = 0.5, hy = 1; size (2, 2) at 45° gives hx = hy ≈ 1.414.
                const double hx = (std::abs(c) * size.x + std::abs(s) * size.y) / 2;
                const double hy = (std::abs(s) * size.x + std::abs(c) * size.y) / 2;
                // The part's z is its vertical centre.
                const double bottom = p.z + o.z - size.z / 2;
                const double top = p.z + o.z + size.z / 2;
                boxes.push_back({{cx - hx, bottom, cy - hy}, {cx + hx, top, cy + hy}});
            }
        }
    }

    // The walls reach 0.48 m into the arena: with the body's radius the eye keeps 0.78 m off the edge.
    const double w = width;
    const double d = depth;
    // Side walls are 8 high and span the whole depth plus 0.2 outside; front and back walls span
    // only 0…w, since the side walls already cover the corners.
    boxes.push_back({{-0.2, 0, -0.2}, {0.48, 8, d + 0.2}});
    boxes.push_back({{w - 0.48, 0, -0.2}, {w + 0.2, 8, d + 0.2}});
    boxes.push_back({{0, 0, -0.2}, {w, 8, 0.48}});
    boxes.push_back({{0, 0, d - 0.48}, {w, 8, d + 0.2}});
    // False only when a part was left out for lack of room.
    if (complete)
        *complete = allBoxes;
    return World(width, depth, std::move(boxes));
}

} // namespace arena::play
