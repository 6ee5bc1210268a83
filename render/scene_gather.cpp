/*
 * Walks the node tree depth first with an explicit stack, carrying each node's world transform and
 * opacity down from its parent, and appends what it finds to a GatheredScene. Ambient lights are
 * summed into one colour; other lights become LightItems with clamped parameters. Geometry either
 * stays as a whole opaque node for batching or is split into one transparent draw per element,
 * tagged with a camera depth for sorting. Every drawn geometry also grows the scene's world
 * bounds. Hidden nodes and their subtrees, lights with no positive intensity and geometry at zero
 * opacity are skipped.
 */
#include "render/scene_gather.h"

#include <algorithm>
#include <cmath>

namespace arena::render {

namespace {

// The sRGB decoding curve: linear below 0.04045, a 2.4 power above; for example 0.5 gives about
// 0.214.
float toLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

LightItem lightItem(const Light& light, const Mat4& world) {
    LightItem item;
    item.type = light.type;
    item.position = world.translationPart();
    item.direction = normalize(world.transformVector({0, 0, -1}));
    // Intensity is scaled by 1/1000, so a white light of intensity 1000 gives radiance 1 per
    // channel; negative intensities give black.
    item.radiance = linearColor(light.color) * (std::max(light.intensity, 0.0f) / 1000.0f);
    item.start = std::max(0.0f, light.attenuationStartDistance);
    item.end = std::max(0.0f, light.attenuationEndDistance);
    item.falloff = std::clamp(light.attenuationFalloffExponent, 0.0f, 16.0f);
    // Spot angles are full cone angles in degrees, halved before taking cosines; an outer angle of
    // 60 gives halfOuter 30° and cosOuter about 0.866. The inner angle can never exceed the outer.
    float outer = std::clamp(light.spotOuterAngle, 0.1f, 179.0f);
    float inner = std::clamp(light.spotInnerAngle, 0.0f, outer);
    item.halfOuter = radians(outer) / 2;
    item.cosOuter = std::cos(item.halfOuter);
    item.cosInner = std::cos(radians(inner) / 2);
    // Keeps the inner cosine at least 1e-4 above the outer, so a spot whose two angles are equal
    // still has a nonzero span between them.
    if (item.cosInner - item.cosOuter < 1e-4f)
        item.cosInner = item.cosOuter + 1e-4f;
    // Only directional and spot lights may cast shadows, whatever the light asks for.
    item.castsShadow =
        light.castsShadow && (light.type == LightType::Directional || light.type == LightType::Spot);
    // The larger requested edge; a size with no positive edge falls back to 1024.
    int requested = std::max(light.shadowMapSize.width(), light.shadowMapSize.height());
    item.shadowMapSize = requested > 0 ? requested : 1024;
    item.shadowRadius = std::clamp(light.shadowRadius, 0.0f, 16.0f);
    item.shadowStrength = std::clamp(float(light.shadowColor.alphaF()), 0.0f, 1.0f);
    item.orthographicScale = std::max(light.orthographicScale, 1e-3f);
    return item;
}

void include(GatheredScene& out, const Mat4& world, const BoundingBox& box) {
    // A zero-sized box at the origin counts as empty and adds nothing to the bounds.
    if (box.min == box.max && box.min == Vec3{})
        return;
    // The world box of the eight corners, from the centre and the half extents.
    Vec3 centre = world.transformPoint(box.center());
    Vec3 half = (box.max - box.min) * 0.5f;
    // For one world axis, the absolute matrix entries of that row times the half extents give the
    // tightest half width of the transformed box. A unit cube turned 45° about y reaches (0.707 +
    // 0.707) × 0.5 ≈ 0.707 along x.
    auto along = [&](int row) {
        return std::fabs(world(row, 0)) * half.x + std::fabs(world(row, 1)) * half.y +
               std::fabs(world(row, 2)) * half.z;
    };
    Vec3 reach{along(0), along(1), along(2)};
    Vec3 low = centre - reach, high = centre + reach;
    // Summing all six coordinates catches a NaN or infinity in any of them, and such a box is
    // dropped.
    if (!std::isfinite(low.x + low.y + low.z + high.x + high.y + high.z))
        return;
    // The first valid box starts the bounds; the min and max below then leave it unchanged.
    if (!out.hasBounds) {
        out.bounds = {low, high};
        out.hasBounds = true;
    }
    out.bounds.min = min(out.bounds.min, low);
    out.bounds.max = max(out.bounds.max, high);
}

// Whether any element of the geometry shows a see-through material, without copying the
// shared pointers (elements take materials in turn; without any, the default is opaque).
bool anyTransparentMaterial(const Geometry& geometry) {
    const auto& materials = geometry.materials();
    // Only elements that have a material of their own are checked.
    std::size_t used = std::min(materials.size(), geometry.elements().size());
    for (std::size_t i = 0; i < used; ++i)
        if (isTransparent(materials[i].get(), 1))
            return true;
    return false;
}

} // namespace

Vec3 linearColor(const QColor& c) {
    return {toLinear(float(c.redF())), toLinear(float(c.greenF())), toLinear(float(c.blueF()))};
}

void gatherScene(const Node& root, const Mat4& view, GatheredScene& out) {
    struct Entry {
        const Node* node;
        Mat4 parentWorld;
        float parentOpacity;
    };
    std::vector<Entry> stack;
    // A hidden root yields nothing; out is only appended to, never cleared.
    if (!root.isHidden())
        stack.push_back({&root, Mat4{}, 1});
    while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        const Node& node = *e.node;
        Mat4 world = e.parentWorld * node.transform();
        // Opacity multiplies down the tree: a node at 0.5 under a parent at 0.5 draws at 0.25.
        float opacity = e.parentOpacity * std::clamp(node.opacity(), 0.0f, 1.0f);
        if (const LightPtr& light = node.light(); light && light->intensity > 0) {
            if (light->type == LightType::Ambient)
                out.ambient += linearColor(light->color) * (light->intensity / 1000.0f);
            else
                out.lights.push_back(lightItem(*light, world));
        }
        if (const GeometryPtr& geometry = node.geometry(); geometry && opacity > 0) {
            include(out, world, geometry->boundingBox());
            // The 0.999 threshold lets rounding in the opacity product still count as opaque.
            if (opacity >= 0.999f && !anyTransparentMaterial(*geometry)) {
                out.opaque.push_back({const_cast<Node*>(&node), world});
            } else {
                // View space looks down −z, so negating z gives distance in front of the camera;
                // all elements of one geometry share the depth of its box centre.
                float depth = -view.transformPoint(world.transformPoint(geometry->boundingBox().center())).z;
                for (std::size_t i = 0; i < geometry->elements().size(); ++i)
                    out.transparent.push_back(
                        DrawItem{geometry, i, geometry->materialForElement(i), world, opacity, depth});
            }
        }
        const auto& children = node.children();
        // Pushing children in reverse makes them pop, and be visited, in their stored order.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (!(*it)->isHidden())
                stack.push_back({it->get(), world, opacity});
    }
}

} // namespace arena::render
