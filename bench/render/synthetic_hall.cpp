/*
 * Builds a benchmark scene from HallOptions: a floor with painted lines, an interior group of
 * walls, columns, trusses, ducts and luminaires, a lighting group, cloned prop modules and a
 * camera at one end looking down the hall. A local Builder holds the material folder and makes
 * each box and rod node. The light lambda counts every light it adds into Hall::lights.
 * Hall::nodes comes from walking the finished tree. Props are placed with a fixed-seed generator,
 * so equal options give an equal scene on every run.
 */
#include "synthetic_hall.h"

#include "scenegraph/primitives.h"
#include "tools/scene-viewer/demo_kit.h"

#include <QPainter>
#include <cmath>
#include <random>

namespace arena::bench {

namespace {

// Holds the folder every surface is loaded from and a running node count. box and rod each create
// one geometry node, attach it under the given parent and bump that count.
struct Builder {
    demo::MaterialFolder folder{QStringLiteral(ARENA_SOURCE_DIR "/resources/materials")};

    // An emissive material: an "emitter" surface tinted rgb, passed to demo::glowing with the same
    // colour and the given intensity.
    MaterialPtr glow(std::uint32_t rgb, float intensity) {
        return demo::glowing(folder.surface(QStringLiteral("emitter"), rgb, 0, 0.3f), rgb, intensity);
    }

    // Textured materials get a copy per face, tiled once per 2 m, as the hall's boxes do.
    static void fit(const GeometryPtr& g, float w, float h, float l, const MaterialPtr& m) {
        // Materials without an image diffuse are shared as they are; only image-backed ones need
        // per-face texture scaling.
        if (!m->diffuse.isImage()) {
            g->setMaterial(m);
            return;
        }
        // One row per face, in the order handed to setMaterials: four faces pair a horizontal
        // extent with the height, two are width by length. For a 4 × 3 × 10 box, the {l, h} rows
        // scale the texture by 10/2 = 5 and 3/2 = 1.5, so it repeats five times along the 10 m
        // side.
        const float scales[6][2] = {{w, h}, {l, h}, {w, h}, {l, h}, {w, l}, {w, l}};
        std::vector<MaterialPtr> faces;
        for (const auto& s : scales) {
            // Each face needs its own copy because contentsTransform lives on the material; with
            // one shared material every face would end up with the last row's scale.
            MaterialPtr copy = m->copy();
            // Diffuse, normal and roughness get the same scale so their maps stay aligned; other
            // properties keep their transform.
            for (MaterialProperty* p : {&copy->diffuse, &copy->normal, &copy->roughness})
                p->contentsTransform = Mat4::scaling({s[0] / 2, s[1] / 2, 1});
            faces.push_back(copy);
        }
        g->setMaterials(faces);
    }

    std::size_t nodes = 0;

    // c is the box centre. The chamfer is capped at 30% of the smallest side, so thin parts get a
    // chamfer smaller than themselves: a 0.006 m high strip with the default 0.015 gets min(0.015,
    // 0.0018) = 0.0018.
    NodePtr box(const NodePtr& parent, Vec3 c, Vec3 size, const MaterialPtr& m, float chamfer = 0.015f) {
        float r = std::min(chamfer, 0.3f * std::min({size.x, size.y, size.z}));
        GeometryPtr g = arena::box(size.x, size.y, size.z, r);
        fit(g, size.x, size.y, size.z, m);
        NodePtr n = Node::create(g);
        n->setPosition(c);
        parent->addChild(n);
        ++nodes;
        return n;
    }

    // A 12-sided cylinder as long as the segment, centred on its midpoint and turned by lookAt to
    // face b.
    NodePtr rod(const NodePtr& parent, Vec3 a, Vec3 b, float radius, const MaterialPtr& m) {
        GeometryPtr g = cylinder(radius, length(b - a), 12);
        g->setMaterial(m);
        NodePtr n = Node::create(g);
        n->setPosition((a + b) * 0.5f);
        n->lookAt(b, {0, 1, 0}, {0, 1, 0});
        parent->addChild(n);
        ++nodes;
        return n;
    }
};

// A 128×64 sign texture: a dark background, a 3-pixel accent stripe near the top and the title
// centred in white. The painter is ended before the image is moved into the shared pointer.
ImagePtr signImage(const QString& title, std::uint32_t accent) {
    QImage image(128, 64, QImage::Format_RGB32);
    image.fill(QColor(0x17, 0x23, 0x29));
    QPainter painter(&image);
    painter.fillRect(0, 4, 128, 3, QColor::fromRgb(accent));
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, title);
    painter.end();
    return std::make_shared<const QImage>(std::move(image));
}

} // namespace

// x runs over 0..W and z over 0..D, with y up.
Hall makeSyntheticHall(const HallOptions& o) {
    const float W = o.width, D = o.depth;
    Builder b;
    Hall hall;
    hall.scene = Scene::create();
    demo::setHallSurroundings(*hall.scene, b.folder);
    const NodePtr& root = hall.scene->rootNode();
    MaterialPtr concrete = b.folder.surface(QStringLiteral("concrete"), 0x5E6567, 0, 0.8f);
    MaterialPtr steel = b.folder.surface(QStringLiteral("steel"), 0x3C4850, 0.8f, 0.4f);
    MaterialPtr coated = b.folder.surface(QStringLiteral("coated"), 0x1D292D, 0.25f, 0.65f);
    MaterialPtr rubber = b.folder.surface(QStringLiteral("rubber"), 0x182126, 0, 0.9f);
    MaterialPtr sand = b.folder.surface(QStringLiteral("fiberglass_sand"), 0xB2A487, 0, 0.6f);
    MaterialPtr graphite = b.folder.surface(QStringLiteral("fiberglass_graphite"), 0x46565A, 0, 0.6f);
    MaterialPtr warm = b.glow(0xE7CF9C, 1.3f);

    // The slab is centred at y = -0.15 and is 0.3 thick, so its top is y = 0. Lines run every 4 m
    // from 2 m: W = 80 gives x = 2, 6, …, 78. Each line is centred at 0.002 and is 0.006 high, so
    // it rises 0.005 above the floor.
    b.box(root, {W / 2, -0.15f, D / 2}, {W, 0.3f, D}, concrete, 0.08f);
    for (float x = 2; x < W; x += 4)
        b.box(root, {x, 0.002f, D / 2}, {0.013f, 0.006f, D}, coated, 0);
    for (float z = 2; z < D; z += 4)
        b.box(root, {W / 2, 0.002f, z}, {W, 0.006f, 0.013f}, coated, 0);

    NodePtr interior = Node::create("OAInterior");
    root->addChild(interior);
    const float H = 0.82f; // the hall groups' height scale, baked in here
    b.box(interior, {W / 2, 7.98f * H, D / 2}, {W, 0.15f, D}, concrete);
    // s turns the offsets inward: at z = 0 skirting and pillars sit at positive offsets, and at z
    // = D they sit at D minus the same offsets.
    for (float end : {0.0f, D}) {
        float s = end == 0 ? 1.0f : -1.0f;
        b.box(interior, {W / 2, 3.9f * H, end}, {W, 7.8f * H, 0.2f}, concrete);
        b.box(interior, {W / 2, 0.45f * H, end + 0.14f * s}, {W, 0.9f * H, 0.1f}, coated);
        // A pillar every 3.8 m from x = 1, with a dim glowing panel 1.4 m to its right.
        for (float x = 1; x < W; x += 3.8f) {
            b.box(interior, {x, 4.0f * H, end + 0.17f * s}, {0.075f, 7.8f * H, 0.12f}, steel);
            b.box(interior, {x + 1.4f, 6.5f * H, end + 0.13f * s}, {2.5f, 0.8f * H, 0.03f},
                  b.glow(0x526A7C, 0.45f));
        }
    }
    for (float side : {0.0f, W}) {
        float n = side == 0 ? 1.0f : -1.0f;
        b.box(interior, {side, 3.9f * H, D / 2}, {0.2f, 7.8f * H, D}, concrete);
        b.box(interior, {side + 0.14f * n, 0.45f * H, D / 2}, {0.1f, 0.9f * H, D}, coated);
        // Rubber pads every 3.8 m, each with eight slats 0.29 m apart. Slats run from z + 0.14 to
        // z + 0.14 + 7 × 0.29 = z + 2.17, inside the pad's span of z + 0.025 to z + 2.375.
        for (float z = 1; z < D; z += 3.8f) {
            b.box(interior, {side + 0.13f * n, 3.7f * H, z + 1.2f}, {0.05f, 3.7f * H, 2.35f}, rubber);
            for (int k = 0; k < 8; ++k)
                b.box(interior, {side + 0.18f * n, 3.7f * H, z + 0.14f + 0.29f * float(k)},
                      {0.055f, 3.7f * H, 0.035f}, coated, 0);
        }
    }
    // Every 6 m across the width: a column pair near both ends, each with a base plate and four
    // bolt rods, and a roof truss of two chords over the full depth with zigzag diagonals every 2
    // m.
    for (float x = 1; x < W; x += 6) {
        for (float zc : {0.22f, D - 0.22f}) {
            b.box(interior, {x, 3.9f * H, zc}, {0.26f, 7.8f * H, 0.3f}, steel);
            b.box(interior, {x, 0.065f, zc}, {0.45f, 0.13f, 0.44f}, coated);
            for (float dx : {-0.16f, 0.16f})
                for (float dz : {-0.16f, 0.16f})
                    b.rod(interior, {x + dx, 0.13f, zc + dz}, {x + dx, 0.17f, zc + dz}, 0.022f, steel);
        }
        b.box(interior, {x, 7.0f * H, D / 2}, {0.2f, 0.1f, D}, steel);
        b.box(interior, {x, 7.7f * H, D / 2}, {0.2f, 0.1f, D}, steel);
        for (float z = 0; z < D; z += 2) {
            // The min keeps the last diagonals inside the hall when D is not a multiple of 2. With
            // D = 61, z = 60 gives ends min(61, 61) = 61 and min(62, 61) = 61.
            b.rod(interior, {x, 7.0f * H, z}, {x, 7.7f * H, std::min(D, z + 1)}, 0.035f, steel);
            b.rod(interior, {x, 7.7f * H, std::min(D, z + 1)}, {x, 7.0f * H, std::min(D, z + 2)}, 0.035f,
                  steel);
        }
    }
    // Two ducts at 22% and 78% of the width, each with a collar and a pair of hanger rods every
    // 2.5 m.
    for (float xd : {0.22f * W, 0.78f * W}) {
        b.rod(interior, {xd, 6.65f * H, 0.5f}, {xd, 6.65f * H, D - 0.5f}, 0.26f, steel);
        for (float z = 1; z < D; z += 2.5f) {
            b.rod(interior, {xd, 6.65f * H, z - 0.045f}, {xd, 6.65f * H, z + 0.045f}, 0.287f, coated);
            for (float dx : {-0.29f, 0.29f})
                b.rod(interior, {xd + dx, 6.65f * H, z}, {xd + dx, 7.9f * H, z}, 0.016f, steel);
        }
    }

    // Lights: ambient, key and back, then a spot and a fill per luminaire, and two spawn lights.
    NodePtr lighting = Node::create("OALighting");
    root->addChild(lighting);
    // Every light goes through here, so hall.lights counts exactly the lights added.
    auto light = [&](LightPtr l, Vec3 at, Vec3 euler) {
        ++hall.lights;
        return addLightNode(lighting, std::move(l), at, euler);
    };
    auto ambient = makeLight(LightType::Ambient);
    ambient->color = QColor(0xA8, 0xBA, 0xCA);
    ambient->intensity = 140;
    light(ambient, {}, {});
    auto key = makeLight(LightType::Directional);
    key->color = QColor(0xC9, 0xD3, 0xDB);
    key->intensity = 320;
    light(key, {}, {-0.7f, 0.5f, 0});
    auto back = makeLight(LightType::Directional);
    back->color = QColor(0xC5, 0xCD, 0xD4);
    back->intensity = 180;
    light(back, {}, {0.5f, -2.0f, 0});
    // A luminaire grid of at least 2×2, about one per 14 m. W = 80 gives ceil(5.71) = 6 columns
    // and D = 60 gives ceil(4.29) = 5 rows.
    int nx = std::max(2, int(std::ceil(W / 14))), ny = std::max(2, int(std::ceil(D / 14)));
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < ny; ++j) {
            // Cell centres: with W = 80 and nx = 6, column 0 sits at 0.5 × 80 / 6 ≈ 6.67.
            float xi = (float(i) + 0.5f) * W / float(nx), zj = (float(j) + 0.5f) * D / float(ny);
            b.box(interior, {xi, 6.25f * H, zj}, {0.38f, 0.15f, 3.8f}, coated);
            b.box(interior, {xi, 6.16f * H, zj}, {0.25f, 0.025f, 3.6f}, warm);
            for (float dz : {-1.5f, 1.5f})
                b.rod(interior, {xi, 6.3f * H, zj + dz}, {xi, 7.9f * H, zj + dz}, 0.012f, steel);
            // Only the middle column's rows ny/2 and ny/2 − 1 pass caster = true; with nx = 6 and
            // ny = 5 that is i = 3 and rows 2 and 1.
            bool caster = i == nx / 2 && (j == ny / 2 || j == ny / 2 - 1);
            // Without allLights, the other luminaires keep their geometry but get no light.
            if (!o.allLights && !caster)
                continue;
            light(demo::luminaireSpot(j == 0, 23, caster, 191), {xi, 6.0f * H, zj}, {-kPi / 2, 0, 0});
            // The omni fill exists only with allLights.
            if (!o.allLights)
                continue;
            auto fill = makeLight(LightType::Omni);
            fill->color = QColor(0xC5, 0xCB, 0xD0);
            fill->intensity = 450;
            fill->attenuationStartDistance = 1;
            fill->attenuationEndDistance = 18;
            fill->attenuationFalloffExponent = 1.5f;
            light(fill, {xi, 5.6f * H, zj}, {});
        }
    }
    // Two coloured omni lights, 0.7 m inside each end, only with allLights.
    if (o.allLights) {
        for (auto [z, rgb] : {std::pair{0.7f, 0xEF6849u}, std::pair{D - 0.7f, 0x59A9E8u}}) {
            auto spawn = makeLight(LightType::Omni);
            spawn->color = QColor::fromRgb(rgb);
            spawn->intensity = 330;
            spawn->attenuationStartDistance = 0.5f;
            spawn->attenuationEndDistance = 7;
            light(spawn, {W / 2, 2.6f * H, z}, {});
        }
    }

    // Props: a few module templates cloned over the floor, each with its own detailing and sign.
    std::mt19937 rng(20260910);
    std::uniform_real_distribution<float> unit(0, 1);
    // Three templates are built once (a panel between two steel posts, a cube, a row of three
    // drums), and every prop is a clone of one of them.
    std::vector<NodePtr> templates;
    for (int t = 0; t < 3; ++t) {
        NodePtr tpl = Node::create();
        // The template root itself is counted; box and rod count its children.
        ++b.nodes;
        if (t == 0) {
            b.box(tpl, {0, 1.0f, 0}, {2.8f, 2.0f, 0.22f}, sand, 0.035f);
            b.box(tpl, {-1.45f, 0.9f, 0}, {0.1f, 1.8f, 0.3f}, steel, 0.02f);
            b.box(tpl, {1.45f, 0.9f, 0}, {0.1f, 1.8f, 0.3f}, steel, 0.02f);
        } else if (t == 1) {
            b.box(tpl, {0, 0.6f, 0}, {1.2f, 1.2f, 1.2f}, graphite, 0.035f);
        } else {
            for (int k = 0; k < 3; ++k) {
                GeometryPtr g = cylinder(0.3f, 0.9f, 24);
                g->setMaterial(steel);
                NodePtr drum = Node::create(g);
                drum->setPosition({float(k) * 0.65f - 0.65f, 0.45f, 0});
                tpl->addChild(drum);
                ++b.nodes;
            }
        }
        templates.push_back(tpl);
    }
    // Prop types cycle 0, 1, 2 by p. x falls in [2, W − 2) and z in [2, D − 10), and the yaw steps
    // through quarter turns by p % 4.
    for (int p = 0; p < o.props; ++p) {
        int type = p % 3;
        NodePtr prop = templates[size_t(type)]->clone();
        // The spawn end stays clear, so the camera there sees down the hall.
        prop->setPosition({2 + unit(rng) * (W - 4), 0, 2 + unit(rng) * (D - 12)});
        prop->setEulerAngles({0, float(p % 4) * kPi / 2, 0});
        // The count covers the clone's root and its direct children; for a panel that is 1 + 3.
        b.nodes += prop->children().size() + 1;
        // Panels get a detail group. The team colour alternates by parity, and each prop gets its
        // own sign material because each carries its own image.
        if (type == 0) {
            std::uint32_t team = p % 2 ? 0x4A9BB8 : 0xBE7154;
            NodePtr detail = Node::create();
            detail->setPosition({0, 1.0f, 0});
            prop->addChild(detail);
            ++b.nodes;
            MaterialPtr sign = b.folder.surface(QStringLiteral("decal"), 0xFFFFFF, 0, 0.83f);
            ImagePtr art =
                signImage(QStringLiteral("%1-%2").arg(p % 2 ? 'B' : 'A').arg(p + 1, 2, 10, QChar('0')), team);
            sign->diffuse.setImage(art);
            sign->emission.setImage(art);
            sign->emission.intensity = 0.07f;
            // For both faces, f = ±1: the panel is 0.22 thick, so details at ±0.114 sit just
            // outside it. The sign plane sits 0.012 further out and is turned by π on the back so
            // it faces outward.
            for (float f : {1.0f, -1.0f}) {
                float z0 = f * 0.114f;
                for (float x : {-0.7f, 0.7f})
                    b.box(detail, {x, 0, z0}, {0.012f, 1.82f, 0.006f}, coated, 0);
                for (float bx : {-1.26f, 1.26f})
                    for (float by : {-0.84f, 0.84f})
                        b.rod(detail, {bx, by, z0 - 0.008f}, {bx, by, z0 + 0.008f}, 0.025f, steel);
                for (float x : {-1.31f, 1.31f})
                    b.box(detail, {x, 0.75f, z0 + 0.01f * f}, {0.025f, 0.22f, 0.012f}, b.glow(team, 0.65f),
                          0.003f);
                GeometryPtr g = plane(1.25f, 0.625f);
                g->setMaterial(sign);
                NodePtr s = Node::create(g);
                s->setPosition({0, 0, z0 + 0.012f * f});
                s->setEulerAngles({0, f > 0 ? 0 : kPi, 0});
                detail->addChild(s);
                ++b.nodes;
            }
        }
        root->addChild(prop);
    }

    // Eye height 1.65, 1.8 m in from z = D, looking toward 30% of the depth. This is the end whose
    // last 10 m the props never reach.
    hall.camera = Node::create("Camera");
    hall.camera->setCamera(demo::hallCamera(68, 0.05f));
    hall.camera->setPosition({W * 0.5f, 1.65f, D - 1.8f});
    hall.camera->lookAt({W * 0.5f, 2.8f, D * 0.3f});
    // The reported node count is taken from walking the finished tree, not from the Builder's
    // count.
    root->enumerateChildNodes([&](Node&) { ++hall.nodes; });
    return hall;
}

} // namespace arena::bench
