/*
 * Adds surface detail to a prop's scene node for each fiberglass box part of its asset that is at
 * least 2 m long: gelcoat seams, bolt rods, team markers and a titled sign on both faces. The prop
 * id's parity chooses team A or B and its colour, and the title is the team letter followed by id
 * + 1. Layout coordinates are z-up, and the node positions swap y and z.
 */
#include "hall/detail_prop.h"

#include "generator/json_read.h"
#include "hall/hall_builders.h"
#include "hall/layout_values.h"
#include "hall/materials.h"

#include <QString>
#include <algorithm>
#include <limits>

namespace arena {

namespace {

constexpr double pi = 3.14159265358979323846;

// Narrows the double coordinates to the float components of Vec3.
Vec3 v(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

} // namespace

void OADetailProp(const NodePtr& propNode, const nlohmann::json& prop, const nlohmann::json* asset) {
    // A prop without an asset or node gets no detail.
    if (!asset || !propNode)
        return;
    const auto steel = OAMaterial("steel", 0x4E595C, 0.8, 0.4);
    const auto coated = OAMaterial("coated", 0x253138, 0.2, 0.65);
    // Ids are small in practice; a hostile one must not overflow id + 1.
    const long long id = std::min(layoutInteger(prop, "id"), std::numeric_limits<long long>::max() - 1);
    // Parity picks the team: id 0 gives "A-01", id 3 gives "B-04"; a negative odd id leaves a
    // remainder of −1 and also counts as B.
    const bool even = id % 2 == 0;
    const std::uint32_t team = even ? 0xBE7154 : 0x4A9BB8;
    const QString title = QString::asprintf("%c-%02lld", even ? 'A' : 'B', id + 1);

    for (const auto& part : layoutArray(*asset, "parts")) {
        if (!layoutString(part, "material").starts_with("fiberglass") || layoutString(part, "shape") != "box")
            continue;
        const double sx = layoutElement(part, "size", 0), sy = layoutElement(part, "size", 1),
                     sh = layoutElement(part, "size", 2);
        // L is the longer horizontal extent; the negated test also skips NaN sizes.
        const double L = std::max(sx, sy);
        if (!(L >= 2.0))
            continue;
        auto detail = Node::create();
        // The layout's height (index 2) becomes the node's second axis.
        detail->setPosition(v(layoutElement(part, "position", 0), layoutElement(part, "position", 2),
                              layoutElement(part, "position", 1)));
        // A part that runs along layout y is turned a quarter turn, so the detail's x axis runs
        // along the long side.
        detail->setEulerAngles(v(0, sx < sy ? pi / 2 : 0, 0));
        propNode->addChild(detail);
        // Half the thickness plus 4 mm puts the details just off each face; f = 1 gives the front
        // face and f = −1 the back.
        const double t = std::min(sx, sy) / 2 + 0.004;
        for (double f : {1.0, -1.0}) {
            const double z0 = f * t;
            for (double x : {-0.7, 0.7})
                hall::box(detail, "Gelcoat seam", x, 0, z0, 0.012, sh - 0.18, 0.006, coated, 0);
            // The four bolts sit 0.14 m in from the ends and 0.16 m from the top and bottom of the
            // part's height.
            const double bx = L / 2 - 0.14, by = sh / 2 - 0.16;
            for (auto [x, y] : {std::pair{-bx, -by}, {-bx, by}, {bx, -by}, {bx, by}})
                hall::rod(detail, v(x, y, z0 - 0.008), v(x, y, z0 + 0.008), 0.025, steel);
            for (double x : {-L / 2 + 0.09, L / 2 - 0.09})
                hall::box(detail, "Team marker", x, sh / 2 - 0.25, z0 + 0.01 * f, 0.025, 0.22, 0.012,
                          glow(team, 0.65), 0.003);
            // The sign is 0.55 L wide, capped at 1.25 m; the back sign is turned by pi so it faces
            // outward.
            hall::sign(detail, title, "FRP / MODULAR SYSTEM", 0, 0, z0 + 0.012 * f, std::min(0.55 * L, 1.25),
                       f > 0 ? 0 : pi, team, false);
        }
    }
}

} // namespace arena
