/*
 * Builds the hall interior around a layout's width (x) and depth (z). OADressScene reads both
 * extents, fills a Hall with the scene root, two new parent nodes and shared materials, then runs
 * the helpers in a fixed order; each helper adds boxes, rods, signs or lights. Floor joints and
 * spawn insets go on the root. Everything else goes under "OAInterior" or "OALighting", and both
 * are squashed to 0.82 in height once built. OASetInterior finds those two parents by name, so it
 * toggles the whole hall at once.
 */
#include "hall/dressing.h"

#include "hall/hall_builders.h"
#include "hall/layout_values.h"
#include "hall/materials.h"
#include "hall/texture.h"
#include "scenegraph/light.h"

#include <algorithm>
#include <cmath>

namespace arena {

namespace {

using hall::box;
using hall::rod;
using hall::sign;

constexpr double pi = 3.14159265358979323846;
// Team accent colours: alpha is used at the z = 0 end and bravo at the z = D end, on signs and
// walls.
constexpr std::uint32_t alphaAccent = 0xDE7055, bravoAccent = 0x499EC2;

// Narrows double coordinates to the float Vec3 that the scene graph takes.
Vec3 v(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

// Calls f(value) for value = first, first + step, … while value < bound (double addition).
template <typename F>
void steps(double first, double step, double bound, F f) {
    // The bound is exclusive, and no call happens when first ≥ bound, so a zero extent builds no
    // repeated parts. For example, steps(2, 4, 10) calls f(2) and f(6).
    for (double value = first; value < bound; value += step)
        f(value);
}

LightPtr light(LightType type, std::uint32_t colour, float intensity) {
    auto l = makeLight(type);
    l->color = rgbColor(colour);
    l->intensity = intensity;
    return l;
}

// W spans x and D spans z, both in metres. The materials are made once in OADressScene and shared
// by every part, so they must be set before any helper runs.
struct Hall {
    double W, D;
    NodePtr root, interior, lighting;
    MaterialPtr concrete, steel, coated, rubber, warmGlow, blueGlow, redGlow;
};

void floorInsets(const Hall& h) {
    // Joints every 4 m, starting 2 m in: W = 20 gives x = 2, 6, 10, 14, 18. They hang off the
    // root, so the 0.82 height scale never touches them.
    steps(2, 4, h.W,
          [&](double x) { box(h.root, "Floor joint", x, 0.002, h.D / 2, 0.013, 0.006, h.D, h.coated, 0); });
    steps(2, 4, h.D,
          [&](double z) { box(h.root, "Floor joint", h.W / 2, 0.002, z, h.W, 0.006, 0.013, h.coated, 0); });
    // One rubber inset 1.8 m in front of each end wall, under each spawn.
    for (double z : {1.8, h.D - 1.8})
        box(h.root, "Spawn rubber inset", h.W / 2, 0.002, z, 6.0, 0.018, 2.5, h.rubber, 0.01);
}

// One end wall at z = e, its face towards the hall at e + n·… (n = +1 at z = 0, −1 at z = D).
void endWall(const Hall& h, double e, double n, const QString& title, const QString& subtitle, double yaw,
             std::uint32_t accent) {
    const auto& in = h.interior;
    // The wall is 0.2 thick and is centred at y = 3.9, so it spans 0 to 7.8 m. Each later part
    // sits at a growing offset along n in front of its face: sign 0.13, skirting 0.14, ribs 0.17.
    box(in, "End wall", h.W / 2, 3.9, e, h.W, 7.8, 0.2, h.concrete, 0.015);
    box(in, "Impact skirting", h.W / 2, 0.45, e + 0.14 * n, h.W, 0.9, 0.1, h.coated, 0.015);
    sign(in, title, subtitle, h.W / 2, 4.4, e + 0.13 * n, 8.0, yaw, accent, true);
    steps(1, 3.8, h.W, [&](double x) {
        box(in, "Wall rib", x, 4.0, e + 0.17 * n, 0.075, 7.8, 0.12, h.steel, 0.015);
        // The strip is shifted 1.4 m so that it falls between two ribs that are 3.8 m apart.
        box(in, "Clerestory", x + 1.4, 6.5, e + 0.13 * n, 2.5, 0.8, 0.03, glow(0x526A7C, 0.45), 0.015);
    });
}

void sideWall(const Hall& h, double s, double n, const QString& title, double yaw, std::uint32_t accent) {
    const auto& in = h.interior;
    // s is the wall's x, and n points into the hall.
    box(in, "Side wall", s, 3.9, h.D / 2, 0.2, 7.8, h.D, h.concrete, 0.015);
    box(in, "Impact skirting", s + 0.14 * n, 0.45, h.D / 2, 0.1, 0.9, h.D, h.coated, 0.015);
    steps(1, 3.8, h.D, [&](double z) {
        // Each panel is centred 1.2 m into its 3.8 m bay and is 2.35 long, so it spans z + 0.025
        // to z + 2.375. The eight ribs at 0.29 spacing run from z + 0.14 to z + 2.17, across it.
        box(in, "Acoustic panel", s + 0.13 * n, 3.7, z + 1.2, 0.05, 3.7, 2.35, h.rubber, 0.015);
        for (int k = 0; k < 8; ++k)
            box(in, "Acoustic rib", s + 0.18 * n, 3.7, z + 0.14 + 0.29 * k, 0.055, 3.7, 0.035, h.coated, 0);
    });
    // Set 0.23 out, so it stands in front of the ribs at 0.18.
    sign(in, title, "PLAY BIGGER", s + 0.23 * n, 2.5, h.D / 2, 3.4, yaw, accent, true);
}

void frames(const Hall& h) {
    const auto& in = h.interior;
    // A portal frame every 6 m from x = 1, with a column 0.22 m in from each end wall.
    steps(1, 6, h.W, [&](double x) {
        for (double zc : {0.22, h.D - 0.22}) {
            box(in, "Steel column", x, 3.9, zc, 0.26, 7.8, 0.3, h.steel, 0.015);
            box(in, "Base plate", x, 0.065, zc, 0.45, 0.13, 0.44, h.coated, 0.015);
            // Four anchor bolts at the corners of each base plate.
            for (double dx : {-0.16, 0.16})
                for (double dz : {-0.16, 0.16})
                    rod(in, v(x + dx, 0.13, zc + dz), v(x + dx, 0.17, zc + dz), 0.022, h.steel);
        }
        box(in, "Truss flange", x, 7.0, h.D / 2, 0.2, 0.1, h.D, h.steel, 0.015);
        box(in, "Truss flange", x, 7.7, h.D / 2, 0.2, 0.1, h.D, h.steel, 0.015);
        // Zigzag diagonals between the flanges at 7.0 and 7.7 in 2 m bays. The last bay is clipped
        // at D: with D = 9, the bay at z = 8 gives mid = end = 9.
        steps(0, 2, h.D, [&](double z) {
            const double mid = std::min(h.D, z + 1), end = std::min(h.D, z + 2);
            rod(in, v(x, 7.0, z), v(x, 7.7, mid), 0.035, h.steel);
            rod(in, v(x, 7.7, mid), v(x, 7.0, end), 0.035, h.steel);
        });
    });
}

void ducts(const Hall& h) {
    const auto& in = h.interior;
    // Two duct runs, at 22 % and 78 % of the width, stopping 0.5 m short of each end wall.
    for (double xd : {0.22 * h.W, 0.78 * h.W}) {
        rod(in, v(xd, 6.65, 0.5), v(xd, 6.65, h.D - 0.5), 0.26, h.steel);
        steps(1, 2.5, h.D, [&](double z) {
            // A collar every 2.5 m, slightly fatter than the duct (0.287 against 0.26). Two
            // hangers rise from the duct's sides to 7.9, just under the roof slab.
            rod(in, v(xd, 6.65, z - 0.045), v(xd, 6.65, z + 0.045), 0.287, h.coated);
            for (double side : {-0.29, 0.29})
                rod(in, v(xd + side, 6.65, z), v(xd + side, 7.9, z), 0.016, h.steel);
        });
    }
}

void fixedLights(const Hall& h) {
    // Base lighting that covers the whole hall, independent of the luminaire grid.
    addLightNode(h.lighting, light(LightType::Ambient, 0xA8BACA, 140));
    addLightNode(h.lighting, light(LightType::Directional, 0xC9D3DB, 320), {}, v(-0.7, 0.5, 0));
    addLightNode(h.lighting, light(LightType::Directional, 0xC5CDD4, 180), {}, v(0.5, -2.0, 0));
}

void luminaires(const Hall& h) {
    // Cells of about 14 m, at least two each way, with each fitting at its cell centre. W = 30
    // gives ceil(30/14) = 3, so x = 5, 15, 25. W = 10 gives 1, raised to 2, so x = 2.5, 7.5.
    const int nx = std::max(2, static_cast<int>(std::ceil(h.W / 14)));
    const int ny = std::max(2, static_cast<int>(std::ceil(h.D / 14)));
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            const double x = (i + 0.5) * h.W / nx, z = (j + 0.5) * h.D / ny;
            box(h.interior, "Luminaire housing", x, 6.25, z, 0.38, 0.15, 3.8, h.coated, 0.015);
            box(h.interior, "Diffuser", x, 6.16, z, 0.25, 0.025, 3.6, h.warmGlow, 0.015);
            for (double dz : {-1.5, 1.5})
                rod(h.interior, v(x, 6.3, z + dz), v(x, 7.9, z + dz), 0.012, h.steel);

            // The first row along z (nearest the alpha end) is warm; every other row is cool.
            auto spot = light(LightType::Spot, j == 0 ? 0xFFE4BD : 0xCCE1EE, 1700);
            spot->spotInnerAngle = 75;
            spot->spotOuterAngle = 115;
            spot->attenuationStartDistance = 2;
            spot->attenuationEndDistance = 23;
            spot->attenuationFalloffExponent = 1.3f;
            // Only the central one or two spots cast shadows; the rest would cost a map each.
            spot->castsShadow = i == nx / 2 && (j == ny / 2 || j == (ny - 1) / 2);
            spot->shadowMapSize = {2048, 2048};
            spot->shadowRadius = 3;
            spot->shadowMode = ShadowMode::Deferred;
            spot->shadowColor = QColor::fromRgbF(0, 0, 0, 0.75f);
            // Turned −90° about x so the spot points down.
            addLightNode(h.lighting, spot, v(x, 6.0, z), v(-pi / 2, 0, 0));

            // A soft omni just below each spot.
            auto fill = light(LightType::Omni, 0xC5CBD0, 450);
            fill->attenuationStartDistance = 1;
            fill->attenuationEndDistance = 18;
            fill->attenuationFalloffExponent = 1.5f;
            addLightNode(h.lighting, fill, v(x, 5.6, z));
        }
}

void spawn(const Hall& h, bool alpha) {
    const auto& in = h.interior;
    // c puts the canopy 0.7 m from its end wall, and m is the direction into the hall: +1 for
    // alpha, −1 for bravo.
    const double c = alpha ? 0.7 : h.D - 0.7, m = alpha ? 1 : -1;
    box(in, "Spawn canopy", h.W / 2, 2.9, c, 6.8, 0.3, 0.7, h.coated, 0.015);
    box(in, "Team strip", h.W / 2, 2.72, c + 0.36 * m, 6.4, 0.055, 0.04, alpha ? h.redGlow : h.blueGlow,
        0.015);
    // The sign sits 0.37 m on the hall side of the canopy. Its yaw is 0 or π so that it faces into
    // the hall.
    if (alpha)
        sign(in, "ALPHA", "GEAR UP / PLAY ON", h.W / 2, 2.9, 0.7 + 0.37, 2.4, 0, alphaAccent, true);
    else
        sign(in, "BRAVO", "GEAR UP / PLAY ON", h.W / 2, 2.9, h.D - 0.7 - 0.37, 2.4, pi, bravoAccent, true);
    for (double dx : {-3.3, 3.3})
        rod(in, v(h.W / 2 + dx, 3.0, c), v(h.W / 2 + dx, 7.9, c), 0.019, h.steel);
    // A team-coloured light under the canopy, reaching only about 7 m.
    auto l = light(LightType::Omni, alpha ? 0xEF6849 : 0x59A9E8, 330);
    l->attenuationStartDistance = 0.5f;
    l->attenuationEndDistance = 7;
    addLightNode(h.lighting, l, v(h.W / 2, 2.6, c));
}

void objective(const Hall& h) {
    const auto& in = h.interior;
    box(in, "Objective gantry", h.W / 2, 3.5, h.D / 2, 3.7, 0.12, 0.3, h.coated, 0.015);
    box(in, "Objective light", h.W / 2, 3.42, h.D / 2, 3.5, 0.04, 0.2, h.blueGlow, 0.015);
    // Two signs back to back, 0.17 m either side of the gantry, facing opposite ends.
    sign(in, "CAPTURE", "03 / CENTRAL OBJECTIVE", h.W / 2, 3.2, h.D / 2 + 0.17, 2.0, 0, bravoAccent, true);
    sign(in, "CAPTURE", "03 / CENTRAL OBJECTIVE", h.W / 2, 3.2, h.D / 2 - 0.17, 2.0, pi, bravoAccent, true);
    for (double dx : {-1.7, 1.7})
        rod(in, v(h.W / 2 + dx, 3.55, h.D / 2), v(h.W / 2 + dx, 7.9, h.D / 2), 0.014, h.steel);
}

} // namespace

void OADressScene(Scene& scene, const nlohmann::json& layout) {
    Hall h;
    // layoutExtent holds each extent to 0–1000. A missing extent reads 0, which builds only the
    // parts that do not repeat.
    h.W = layoutExtent(layout, "width");
    h.D = layoutExtent(layout, "depth");
    h.root = scene.rootNode();

    scene.lightingEnvironment.setImage(texture("interior_reflection.png"));
    scene.lightingEnvironment.intensity = 1.1f;
    scene.background.setColor(0x111B22);

    // OASetInterior looks for these exact names.
    h.interior = Node::create("OAInterior");
    h.lighting = Node::create("OALighting");
    h.root->addChild(h.interior);
    h.root->addChild(h.lighting);

    h.concrete = OAMaterial("concrete", 0x5E6567, 0, 0.8);
    h.steel = OAMaterial("steel", 0x3C4850, 0.8, 0.4);
    h.coated = OAMaterial("coated", 0x1D292D, 0.25, 0.65);
    h.rubber = OAMaterial("rubber", 0x182126, 0, 0.9);
    h.warmGlow = glow(0xE7CF9C, 1.3);
    h.blueGlow = glow(0x449BBE, 1.2);
    h.redGlow = glow(0xDE6148, 1.2);

    floorInsets(h);
    box(h.interior, "Acoustic roof", h.W / 2, 7.98, h.D / 2, h.W, 0.15, h.D, h.concrete, 0.015);
    // The z = 0 wall faces +z with yaw 0, and the z = D wall turns by π to face −z. The side walls
    // likewise take ±π/2.
    endWall(h, 0, 1, "THE ARENA", "TACTICS   /   SKILL   /   TEAMWORK", 0, alphaAccent);
    endWall(h, h.D, -1, "BRAVO", "02 / DEPLOYMENT ZONE", pi, bravoAccent);
    sideWall(h, 0, 1, "A / 01", pi / 2, alphaAccent);
    sideWall(h, h.W, -1, "B / 02", -pi / 2, bravoAccent);
    frames(h);
    ducts(h);
    fixedLights(h);
    luminaires(h);
    spawn(h, true);
    spawn(h, false);
    objective(h);

    // Applied after building, so every height shrinks by 0.82: 7.8 m walls end up about 6.4 m. The
    // lights are scaled with the fixtures, so each light stays at its fitting.
    h.interior->setScale({1, 0.82f, 1});
    h.lighting->setScale({1, 0.82f, 1});
    // The hall starts hidden, with "EditorLighting" shown.
    OASetInterior(scene, false);
}

void OASetInterior(Scene& scene, bool on) {
    // Only direct children of the root are searched, and any missing node is skipped.
    const auto& root = scene.rootNode();
    if (auto n = root->childNamed("OAInterior"))
        n->setHidden(!on);
    if (auto n = root->childNamed("OALighting"))
        n->setHidden(!on);
    if (auto n = root->childNamed("EditorLighting"))
        n->setHidden(on);
}

void OAConfigureCamera(Camera& camera) {
    camera.wantsHDR = true;
    camera.wantsExposureAdaptation = false;
    camera.exposureOffset = 0.05f;
    camera.bloomIntensity = 0.18f;
    camera.bloomThreshold = 1.2f;
    camera.screenSpaceAmbientOcclusionIntensity = 0.85f;
    camera.screenSpaceAmbientOcclusionRadius = 0.35f;
    camera.screenSpaceAmbientOcclusionBias = 0.03f;
    camera.vignettingIntensity = 0.18f;
    camera.vignettingPower = 1.4f;
}

} // namespace arena
