/*
 * Three builders that each create a geometry, wrap it in a new node, place it in the parent's
 * frame, attach it and return the node. box routes its material through OAFitBox. rod derives its
 * orientation from its two end points. sign takes its face from decalMaterial.
 */
#include "hall/hall_builders.h"

#include "hall/materials.h"
#include "scenegraph/primitives.h"

#include <algorithm>
#include <cmath>

namespace arena::hall {

NodePtr box(const NodePtr& parent, const std::string& name, double x, double y, double z, double width,
            double height, double length, const MaterialPtr& material, double chamfer) {
    // Examples: a 0.04 m team strip with chamfer 0.015 gets 0.3 × 0.04 = 0.012, and a 0.075 m wall
    // rib keeps 0.015. The max with 0 below keeps a negative result from reaching the geometry.
    const double radius = std::min(chamfer, 0.3 * std::min({width, height, length}));
    auto geometry = arena::box(static_cast<float>(width), static_cast<float>(height),
                               static_cast<float>(length), static_cast<float>(std::max(0.0, radius)));
    OAFitBox(*geometry, material);
    auto node = Node::create(geometry);
    node->setName(name);
    node->setPosition({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    parent->addChild(node);
    return node;
}

NodePtr rod(const NodePtr& parent, Vec3 a, Vec3 b, double radius, const MaterialPtr& material) {
    const Vec3 d = b - a;
    // The cylinder runs along its local y and is centred on the origin, so the node sits at the
    // midpoint.
    auto geometry = cylinder(static_cast<float>(radius), length(d), 12);
    geometry->setMaterial(material);
    auto node = Node::create(geometry);
    node->setPosition((a + b) * 0.5f);
    // Point local y along a → b within the parent's frame. With the rotation Ry·Rx, local y
    // ends up at (sin yaw · sin pitch, cos pitch, cos yaw · sin pitch).
    const Vec3 u = normalize(d);
    if (length(u) > 0) {
        const float pitch = std::acos(std::clamp(u.y, -1.0f, 1.0f));
        // The yaw is undefined for a vertical rod, so 0 is used. A rod along +z gives pitch π/2
        // and yaw atan2(0, 1) = 0, turning local y to (0, 0, 1).
        const float yaw = (u.x == 0 && u.z == 0) ? 0.0f : std::atan2(u.x, u.z);
        node->setEulerAngles({pitch, yaw, 0});
    }
    parent->addChild(node);
    return node;
}

NodePtr sign(const NodePtr& parent, const QString& title, const QString& subtitle, double x, double y,
             double z, double width, double yaw, std::uint32_t accent, bool dark) {
    // The face is half as tall as it is wide.
    auto geometry = plane(static_cast<float>(width), static_cast<float>(width / 2));
    geometry->setMaterial(decalMaterial(title, subtitle, accent, dark));
    auto node = Node::create(geometry);
    node->setPosition({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    node->setEulerAngles({0, static_cast<float>(yaw), 0});
    parent->addChild(node);
    return node;
}

} // namespace arena::hall
