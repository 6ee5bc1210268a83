/*
 * Assembles the viewer's test hall: a 30 by 20 floor, five columns of sample objects, a flat
 * label, glowing bars, and a "Lights" node that holds one ambient light, one directional light and
 * an 8 by 4 grid of luminaires. All materials come from one MaterialFolder, so an image shared by
 * several materials is read once. The returned DemoScene carries the scene, a camera node standing
 * outside the hall, and the point that camera is aimed at, which the viewer passes on to its view
 * as the camera target.
 */
#include "demo_scene.h"

#include "demo_kit.h"
#include "scenegraph/primitives.h"

#include <QFont>
#include <cmath>

namespace arena::viewer {

namespace {

// The material is set on the geometry before it is wrapped in a node. The node is returned so that
// callers can rotate or scale it after it is attached.
NodePtr add(const NodePtr& parent, GeometryPtr geometry, const MaterialPtr& m, Vec3 position) {
    geometry->setMaterial(m);
    NodePtr node = Node::create(std::move(geometry));
    node->setPosition(position);
    parent->addChild(node);
    return node;
}

} // namespace

DemoScene makeDemoScene(const QString& folder) {
    using namespace arena::demo;
    // Hall width along x and depth along z; positions below assume this extent, e.g. the floor is
    // centred at (W / 2, -0.15, D / 2).
    const float W = 30, D = 20;
    MaterialFolder materials(folder);
    // Maps tiled `repeat` times across each face.
    auto textured = [&](const char* name, std::uint32_t rgb, float metalness, float roughness, float repeat) {
        // Each call makes a new material, so setting its transform does not affect other materials
        // built from the same images.
        MaterialPtr m = materials.surface(QString::fromLatin1(name), rgb, metalness, roughness);
        // Scaling the texture coordinates tiles the maps; the floor passes W / 4 = 7.5, so its
        // maps repeat 7.5 times along each axis.
        for (MaterialProperty* p : {&m->diffuse, &m->roughness, &m->normal})
            p->contentsTransform = Mat4::scaling({repeat, repeat, 1});
        return m;
    };
    auto glow = [](std::uint32_t rgb, float intensity) {
        // Emissive bars: a non-metallic base with roughness 0.3 whose emission has the same
        // colour.
        return glowing(plain(rgb, 0, 0.3f), rgb, intensity);
    };
    DemoScene demo;
    demo.scene = Scene::create();
    setHallSurroundings(*demo.scene, materials);
    const NodePtr& root = demo.scene->rootNode();

    // Floor slab 0.3 thick with its centre 0.15 below zero, half its thickness.
    add(root, box(W, 0.3f, D, 0.05f), textured("concrete", 0x5E6567, 0, 0.8f, W / 4), {W / 2, -0.15f, D / 2});
    MaterialPtr steel = textured("steel", 0x3C4850, 0.8f, 0.4f, 1);
    MaterialPtr sand = textured("fiberglass_sand", 0xB2A487, 0, 0.5f, 1);
    MaterialPtr blue = textured("fiberglass_blue", 0x366A84, 0, 0.5f, 1);
    MaterialPtr red = plain(0xB8382C, 0, 0.45f);
    MaterialPtr gold = plain(0xD4A84A, 1, 0.3f);
    MaterialPtr white = plain(0xD7DFC9, 0, 0.8f);

    // Five columns at x = 4, 9.5, 15, 20.5 and 26, each a row of objects from z = 5 to z = 17; odd
    // columns switch materials.
    for (int i = 0; i < 5; ++i) {
        float x = 4 + float(i) * 5.5f;
        add(root, box(2.8f, 2.0f, 0.22f, 0.035f), i % 2 ? sand : blue, {x, 1.0f, 5});
        // Each red cube is turned 0.4 further about y than the one before, from 0 up to 1.6.
        add(root, box(1.2f, 1.2f, 1.2f, 0.05f), red, {x + 1.5f, 0.6f, 9})
            ->setEulerAngles({0, 0.4f * float(i), 0});
        add(root, cylinder(0.4f, 1.1f, 24), steel, {x - 1, 0.55f, 12});
        add(root, sphere(0.55f, 32), i % 2 ? gold : steel, {x + 1, 0.55f, 14.5f});
        NodePtr ring = add(root, torus(0.6f, 0.12f), i % 2 ? gold : red, {x, 0.9f, 17});
        ring->setEulerAngles({kPi / 2, 0, 0});
    }
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(1);
    font.setWeight(QFont::Black);
    NodePtr label = add(root, text(QStringLiteral("O R V E X   /   T H E   A R E N A"), font, 0.02f), white,
                        {W / 2 - 8, 0.03f, D - 1});
    label->setScale(0.9f);
    // A quarter turn about x lays the label flat, 0.03 above the floor near the back edge.
    label->setEulerAngles({-kPi / 2, 0, 0});
    // Two glowing bars, 1.2 in from z = 0 and from z = D.
    add(root, box(6.4f, 0.055f, 0.04f, 0), glow(0xDE6148, 1.2f), {W / 2, 2.72f, 1.2f});
    add(root, box(6.4f, 0.055f, 0.04f, 0), glow(0x449BBE, 1.2f), {W / 2, 2.72f, D - 1.2f});

    NodePtr lights = Node::create("Lights");
    root->addChild(lights);
    auto ambient = makeLight(LightType::Ambient);
    ambient->color = QColor(0xA8, 0xBA, 0xCA);
    ambient->intensity = 140;
    addLightNode(lights, ambient, {}, {});
    auto key = makeLight(LightType::Directional);
    key->color = QColor(0xFF, 0xE9, 0xC1);
    key->intensity = 500;
    key->castsShadow = true;
    key->shadowRadius = 4;
    key->shadowMapSize = {2048, 2048};
    // The directional shadow's orthographic extent is 0.6 times the longer side: 18 for a 30 by 20
    // hall.
    key->orthographicScale = std::max(W, D) * 0.6f;
    key->shadowColor = QColor(0, 0, 0, 190);
    addLightNode(lights, key, {W / 2, 0, D / 2}, {-1.0f, -0.4f, -0.4f});
    // 8 × 4 luminaires, each a spot and a fill: 64 local lights.
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Luminaires sit at cell centres: x = (i + 0.5) × 30 / 8 runs from 1.875 to 28.125,
            // and z = (j + 0.5) × 20 / 4 from 2.5 to 17.5, all at height 5.
            Vec3 p{(float(i) + 0.5f) * W / 8, 5.0f, (float(j) + 0.5f) * D / 4};
            // Spots in row j = 0 are warm and the rest cool; only the spot at i = 4, j = 2 casts a
            // shadow, so two lights in the scene cast shadows.
            addLightNode(lights, luminaireSpot(j == 0, 9, i == 4 && j == 2, 190), p, {-kPi / 2, 0, 0});
            auto fill = makeLight(LightType::Omni);
            // Fill colour alternates by column; each fill hangs 3.5 below its spot at y = 1.5 and
            // reaches 6.
            fill->color = i % 2 ? QColor(0xEF, 0x68, 0x49) : QColor(0x59, 0xA9, 0xE8);
            fill->intensity = 250;
            fill->attenuationStartDistance = 1;
            fill->attenuationEndDistance = 6;
            fill->attenuationFalloffExponent = 1.5f;
            addLightNode(lights, fill, p - Vec3{0, 3.5f, 0}, {});
            // The luminaire's glowing panel sits 0.1 above the light's position.
            add(root, box(0.38f, 0.05f, 1.6f, 0.01f), glow(0xE7CF9C, 1.3f), p + Vec3{0, 0.1f, 0});
        }
    }

    demo.camera = Node::create("Camera");
    demo.camera->setCamera(hallCamera(55, 0.1f));
    // The target is the floor centre moved 2 toward +z and raised to 0.5; the camera stands at
    // (24, 8, 27) and is aimed at it.
    demo.target = {W / 2, 0.5f, D / 2 + 2};
    demo.camera->setPosition({W / 2 + 9, 8, D + 7});
    demo.camera->lookAt(demo.target);
    return demo;
}

} // namespace arena::viewer
