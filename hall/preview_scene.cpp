/*
 * Turns a layout document into the editor's preview scene, and works out the camera and stats line
 * that go with it. buildPreviewScene lays the slab, edge rails, lane dashes and markings directly
 * under the root. It then builds one template node per asset type from that asset's parts, and
 * clones the template for each prop, placing, rotating, tinting and detailing each clone. Template
 * parts take their materials from keyedMaterials; tint alone makes per-prop copies. Layout
 * positions are (x, y, height) while the scene is y-up, so each position is read with its second
 * and third values swapped.
 */
#include "hall/preview_scene.h"

#include "generator/json_read.h"
#include "hall/detail_prop.h"
#include "hall/dressing.h"
#include "hall/layout_values.h"
#include "hall/materials.h"
#include "scenegraph/primitives.h"

#include <QFont>
#include <QFontDatabase>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace arena {

namespace {

constexpr double pi = 3.14159265358979323846;

Vec3 v(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

MaterialPtr mat(std::uint32_t colour, double roughness) {
    auto m = Material::create();
    m->lightingModel = LightingModel::PhysicallyBased;
    m->diffuse.setColor(colour);
    m->metalness.setNumber(0);
    m->roughness.setNumber(static_cast<float>(roughness));
    return m;
}

// Plan position first (x, z), then the centre height; plan sizes first, then the height. The
// chamfer is taken as given.
NodePtr box(const NodePtr& parent, double x, double z, double y, double sx, double sz, double h,
            const MaterialPtr& material, double chamfer) {
    // arena::box takes width, height, depth, so the plan sizes go on either side of the height; a
    // negative chamfer is clamped to zero.
    auto geometry = arena::box(static_cast<float>(sx), static_cast<float>(h), static_cast<float>(sz),
                               static_cast<float>(std::max(0.0, chamfer)));
    OAFitBox(*geometry, material);
    auto node = Node::create(geometry);
    node->setPosition(v(x, y, z));
    parent->addChild(node);
    return node;
}

QFont letteringFont() {
    QFont font = QFontDatabase::hasFamily("Inter") ? QFont("Inter")
                                                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A point size of 1 leaves the lettering's final size to the scale that floorText sets on its
    // node.
    font.setPointSizeF(1);
    font.setWeight(QFont::ExtraBold);
    return font;
}

// Lettering lying flat on the floor; (x, z) is the middle of its lower edge, the tops of the
// letters towards −z.
void floorText(const NodePtr& parent, const QString& string, double x, double z, double size,
               const MaterialPtr& material) {
    auto geometry = text(string, letteringFont(), 0.15f);
    geometry->setMaterial(material);
    auto node = Node::create(geometry);
    const BoundingBox& b = geometry->boundingBox();
    // The pivot is the middle of the glyphs' lower edge, so setPosition puts that point at (x, z);
    // for a bounding box from x 0 to 4 the pivot sits at x 2, whatever the string's length.
    node->setPivot(Mat4::translation({b.min.x + (b.max.x - b.min.x) / 2, b.min.y, 0}));
    node->setScale(static_cast<float>(size));
    // Turning −90° about x lays the upright text on the floor with the letter tops pointing to −z.
    node->setEulerAngles(v(-pi / 2, 0, 0));
    node->setPosition(v(x, 0.028, z));
    parent->addChild(node);
}

// Looks up a material by key and falls back to steel for any unknown key. The fallback
// dereferences find("steel") unchecked, so the map must hold steel, which keyedMaterials always
// inserts. std::less<> lets a string_view search without building a string.
struct Keyed {
    std::map<std::string, MaterialPtr, std::less<>> byKey;
    MaterialPtr operator[](std::string_view key) const {
        auto it = byKey.find(key);
        return it != byKey.end() ? it->second : byKey.find("steel")->second;
    }
};

// Wear R raises fibreglass roughness and the normal and roughness map intensities: R 0 gives sand
// roughness 0.48, normal 0.35 and roughness intensity 0.8; R 1 gives 0.78, 1.0 and 1.2.
Keyed keyedMaterials(double R) {
    Keyed k;
    k.byKey["steel"] = OAMaterial("steel", 0x36444B, 0.72, 0.42);
    k.byKey["fiberglass_sand"] = OAMaterial("fiberglass_sand", 0xB2A487, 0, 0.48 + 0.3 * R);
    k.byKey["fiberglass_graphite"] = OAMaterial("fiberglass_graphite", 0x46565A, 0, 0.52 + 0.3 * R);
    k.byKey["fiberglass_blue"] = OAMaterial("fiberglass_blue", 0x366A84, 0, 0.48 + 0.3 * R);
    k.byKey["yellow"] = mat(0xC0AE65, 0.65);
    for (auto& [key, m] : k.byKey) {
        // Naming every material after its key is what lets tint find fibreglass by prefix.
        m->name = key;
        m->normal.intensity = static_cast<float>(0.65 * R + 0.35);
        m->roughness.intensity = static_cast<float>(0.4 * R + 0.8);
    }
    return k;
}

void laneDashes(const NodePtr& root, double W, double D, const MaterialPtr& yellow) {
    // Two dash lines run along z at x = W/2 ± 1.5, one dash every 1.5 from z 1.0; for D 10 that is
    // z 1, 2.5, 4, 5.5, 7 and 8.5. A side of 1 or less gets no dashes.
    if (D > 1.0)
        for (double x : {W / 2 - 1.5, W / 2 + 1.5})
            for (double z = 1.0; z < D; z += 1.5)
                box(root, x, z, 0.006, 0.06, 0.6, 0.016, yellow, 0);
    if (W > 1.0)
        for (double z : {D / 2 - 1.5, D / 2 + 1.5})
            for (double x = 1.0; x < W; x += 1.5)
                box(root, x, z, 0.006, 0.6, 0.06, 0.016, yellow, 0);
}

void markings(const NodePtr& root, double W, double D, const MaterialPtr& red, const MaterialPtr& teal,
              const MaterialPtr& lettering) {
    // Alpha base.
    box(root, W / 2 - 3, 1.8, 0.025, 0.06, 2.6, 0.04, red, 0);
    box(root, W / 2 + 3, 1.8, 0.025, 0.06, 2.6, 0.04, red, 0);
    // Sides at x = W/2 ± 3 and ends at z 0.5 and 3.1 close a 6 by 2.6 rectangle centred on z 1.8,
    // the sides' own centre and length.
    box(root, W / 2, 0.5, 0.025, 6.0, 0.06, 0.04, red, 0);
    box(root, W / 2, 3.1, 0.025, 6.0, 0.06, 0.04, red, 0);
    floorText(root, "ALPHA / 01", W / 2, 2.0, 0.47, lettering);
    // Bravo base, mirrored.
    box(root, W / 2 - 3, D - 1.8, 0.025, 0.06, 2.6, 0.04, teal, 0);
    box(root, W / 2 + 3, D - 1.8, 0.025, 0.06, 2.6, 0.04, teal, 0);
    // Bravo's ends at D − 3.1 and D − 0.5 mirror Alpha's about z = D/2.
    box(root, W / 2, D - 3.1, 0.025, 6.0, 0.06, 0.04, teal, 0);
    box(root, W / 2, D - 0.5, 0.025, 6.0, 0.06, 0.04, teal, 0);
    floorText(root, "BRAVO / 02", W / 2, D - 1.6, 0.47, lettering);
    // Capture square.
    box(root, W / 2 - 1.3, D / 2, 0.02, 0.065, 2.6, 0.025, teal, 0);
    box(root, W / 2 + 1.3, D / 2, 0.02, 0.065, 2.6, 0.025, teal, 0);
    // The capture square's sides sit 1.3 from the plan centre and are 2.6 long, so they meet at
    // the corners.
    box(root, W / 2, D / 2 - 1.3, 0.02, 2.6, 0.065, 0.025, teal, 0);
    box(root, W / 2, D / 2 + 1.3, 0.02, 2.6, 0.065, 0.025, teal, 0);
    floorText(root, "CAPTURE", W / 2, D / 2 + 0.16, 0.35, lettering);
    // The title sits 1.65 beyond the far rail at z = D, outside the slab, which spans z 0 to D.
    floorText(root, "O R V E X   /   T H E   A R E N A", W / 2, D + 1.65, 0.65, lettering);
}

NodePtr assetTemplate(const nlohmann::json& asset, const Keyed& keyed) {
    auto node = Node::create();
    for (const auto& part : layoutArray(asset, "parts")) {
        const auto p = [&](std::size_t i) { return layoutElement(part, "position", i); };
        const auto s = [&](std::size_t i) { return layoutElement(part, "size", i); };
        const MaterialPtr material = keyed[layoutString(part, "material")];
        if (layoutString(part, "shape") == "cylinder") {
            // Cylinders use size 0 as diameter and size 2 as height, with 24 sides; size 1 is not
            // read.
            auto geometry = cylinder(static_cast<float>(s(0) / 2), static_cast<float>(s(2)), 24);
            geometry->setMaterial(material);
            auto child = Node::create(geometry);
            // Part positions are (x, y, height) like props, hence p(2) as the scene's y.
            child->setPosition(v(p(0), p(2), p(1)));
            node->addChild(child);
        } else {
            // The chamfer is a fifth of the thinnest side, capped at 0.035: sizes 0.1, 1, 1 give
            // 0.02, and a part 0.175 or thicker everywhere gets 0.035.
            box(node, p(0), p(1), p(2), s(0), s(1), s(2), material,
                std::min(0.035, 0.2 * std::min({s(0), s(1), s(2)})));
        }
    }
    return node;
}

// Gives each fibreglass child of a prop its own geometry whose materials are multiplied by a
// grey of level f; the rest keep sharing the template's.
void tint(const Node& prop, double f) {
    const QColor grey =
        QColor::fromRgbF(static_cast<float>(f), static_cast<float>(f), static_cast<float>(f), 1);
    for (const auto& child : prop.children()) {
        const auto& geometry = child->geometry();
        if (!geometry)
            continue;
        auto first = geometry->firstMaterial();
        // Only the first material decides: a child whose first material is fibreglass has every
        // material tinted, and a child without geometry is skipped.
        if (!first || !first->name.starts_with("fiberglass"))
            continue;
        // Copying the geometry and each material before setting multiply keeps the change off the
        // template and the other clones, which share the originals.
        auto own = geometry->copy();
        std::vector<MaterialPtr> materials;
        for (const auto& m : own->materials()) {
            auto c = m->copy();
            c->multiply.setColor(grey);
            materials.push_back(std::move(c));
        }
        own->setMaterials(std::move(materials));
        child->setGeometry(std::move(own));
    }
}

void editorLighting(const NodePtr& root, double W, double D) {
    auto group = Node::create("EditorLighting");
    root->addChild(group);
    auto ambient = makeLight(LightType::Ambient);
    ambient->color = rgbColor(0xC4D5DB);
    ambient->intensity = 220;
    addLightNode(group, ambient);

    auto sun = makeLight(LightType::Directional);
    sun->color = rgbColor(0xFFE9C1);
    sun->intensity = 900;
    sun->castsShadow = true;
    sun->shadowMode = ShadowMode::Deferred;
    sun->shadowRadius = 4;
    sun->shadowMapSize = {2048, 2048};
    // The shadow projection spans the longer side of the plan: 40 for a 40 × 24 hall.
    sun->orthographicScale = static_cast<float>(std::max(W, D));
    addLightNode(group, sun, {}, v(-1.0, -0.4, -0.4));
}

} // namespace

double finishTint(std::uint32_t finishSeed) {
    // Bits 16–23 are scaled onto 0.86 … 1.08: seed 0 gives 0.86, 0x800000 gives 128/255 × 0.22 +
    // 0.86 ≈ 0.97, and 0xFF0000 gives 1.08.
    return ((finishSeed / 65536) % 256) / 255.0 * 0.22 + 0.86;
}

ScenePtr buildPreviewScene(const nlohmann::json& layout) {
    const double W = layoutExtent(layout, "width"), D = layoutExtent(layout, "depth");
    const double R = layoutParameter(layout, "wear");

    auto scene = Scene::create();
    scene->background.setColor(0x11191B);
    const NodePtr& root = scene->rootNode();

    // A non-finite wear reads as 0 so the material formulas stay finite.
    const Keyed keyed = keyedMaterials(std::isfinite(R) ? R : 0.0);
    const auto floor = OAMaterial("concrete", 0x3D4A4B, 0, 0.84);
    const auto lettering = mat(0xD7DFC9, 0.8);
    auto red = mat(0xD26454, 0.55);
    red->emission.setColor(0x702619);
    auto teal = mat(0x64BFC4, 0.55);
    teal->emission.setColor(0x22565A);

    // The slab is centred on the plan, 0.3 thick with its centre at −0.17, so its top is at −0.02;
    // the four rails below run along x 0, x W, z 0 and z D.
    box(root, W / 2, D / 2, -0.17, W, D, 0.3, floor, 0.08);
    const auto steel = keyed["steel"];
    box(root, 0, D / 2, 0.1, 0.12, D, 0.25, steel, 0.02);
    box(root, W, D / 2, 0.1, 0.12, D, 0.25, steel, 0.02);
    box(root, W / 2, 0, 0.1, W, 0.12, 0.25, steel, 0.02);
    box(root, W / 2, D, 0.1, W, 0.12, 0.25, steel, 0.02);

    laneDashes(root, W, D, keyed["yellow"]);
    markings(root, W, D, red, teal, lettering);

    // One template per asset type, built once and cloned for each prop so parts are not rebuilt
    // for every prop.
    std::map<std::string, NodePtr, std::less<>> templates;
    const auto& assets = layoutArray(layout, "assets");
    for (const auto& asset : assets)
        templates[std::string(layoutString(asset, "type"))] = assetTemplate(asset, keyed);

    for (const auto& prop : layoutArray(layout, "props")) {
        const auto type = layoutString(prop, "type");
        auto it = templates.find(type);
        if (it == templates.end())
            continue; // the reader does not check prop types; an unknown one shows nothing
        auto clone = it->second->clone();
        // Layout (x, y, height) becomes scene (x, height, y): position [4, 7, 0] lands at (4, 0,
        // 7).
        clone->setPosition(v(layoutElement(prop, "position", 0), layoutElement(prop, "position", 2),
                             layoutElement(prop, "position", 1)));
        // Converts degrees to radians about the vertical axis with the sign flipped: 90 becomes
        // −π/2.
        clone->setEulerAngles(v(0, -layoutNumber(prop, "rotation") * pi / 180, 0));
        const auto* seed = layoutMember(prop, "finish_seed");
        // A prop without finish_seed reads seed 0 and gets the darkest tint, 0.86.
        tint(*clone, finishTint(seed ? layoutSeed(*seed) : 0));
        // The asset's JSON is found again, first match by type, for OADetailProp, since the
        // templates keep only the built node.
        const nlohmann::json* asset = nullptr;
        for (const auto& a : assets)
            if (layoutString(a, "type") == type) {
                asset = &a;
                break;
            }
        OADetailProp(clone, prop, asset);
        root->addChild(clone);
    }

    editorLighting(root, W, D);
    OADressScene(*scene, layout);
    return scene;
}

PreviewCamera previewCamera(const nlohmann::json& layout, bool top) {
    const double W = layoutExtent(layout, "width"), D = layoutExtent(layout, "depth");
    // The view is sized from the larger of width and 1.55 × depth: a 40 × 24 hall gives M 40 (37.2
    // from depth) and an orthographic scale of 19.6.
    const double M = std::max(1.55 * D, W);
    auto camera = makeCamera();
    camera->zFar = 400;
    camera->wantsHDR = true;
    OAConfigureCamera(*camera);
    // Set after OAConfigureCamera, so the orthographic projection and scale hold whatever that
    // call sets.
    camera->usesOrthographicProjection = true;
    camera->orthographicScale = static_cast<float>(0.49 * M);
    auto node = Node::create();
    node->setCamera(camera);
    // The small z offset keeps the top view from looking exactly along the up vector.
    node->setPosition(top ? v(W / 2, M, D / 2 + 0.001) : v(0.87 * W, 0.78 * M, 1.44 * D));
    const Vec3 target = v(W / 2, 0, D / 2);
    node->lookAt(target);
    return {node, target};
}

std::string previewStats(const nlohmann::json& layout) {
    const double W = layoutExtent(layout, "width"), D = layoutExtent(layout, "depth");
    // Every prop counts as a module, whether or not its type has an asset.
    const unsigned long modules = layoutArray(layout, "props").size();
    char text[160];
    // %.0f rounds each figure to whole metres, and snprintf truncates anything past 160 bytes; a
    // 40 × 24 hall with 12 props reads 960 m², 40 × 24 m and 12 modules.
    std::snprintf(text, sizeof text, "%.0f m²     /     %.0f × %.0f m     /     %lu modules", W * D, W, D,
                  modules);
    return text;
}

} // namespace arena
