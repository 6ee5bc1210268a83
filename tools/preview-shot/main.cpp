// preview-shot OUT-FOLDER [WIDTH DEPTH DENSITY WEAR SEED]
// Writes editor.png and editor-top.png (the editor's two views) and interior-N.png (the hall lit
// by its own rig: three eye-level views and one from high in a corner) at 1600 × 1000.

#include "hall/dressing.h"
#include "hall/preview_scene.h"
#include "render/offscreen_renderer.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

std::string previewLayoutText(double width, double depth, double density, double wear, unsigned seed);

namespace {

// Returns a node that carries a 68-degree camera with a near plane of 0.05 and a far plane of 200,
// placed at position and turned to face target.
arena::NodePtr eyeCamera(arena::Vec3 position, arena::Vec3 target) {
    auto camera = arena::makeCamera();
    arena::OAConfigureCamera(*camera);
    camera->fieldOfView = 68;
    camera->zNear = 0.05f;
    camera->zFar = 200;
    auto node = arena::Node::create();
    node->setCamera(camera);
    node->setPosition(position);
    node->lookAt(target);
    return node;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Either the folder alone, which uses the defaults below, or the folder and all five layout
    // parameters.
    if (argc != 2 && argc != 7) {
        std::fprintf(stderr, "usage: preview-shot OUT-FOLDER [WIDTH DEPTH DENSITY WEAR SEED]\n");
        return 2;
    }
    const std::string out = argv[1];
    try {
        // W and D are kept apart from the other parameters, because the interior camera positions
        // below are scaled by them.
        const double W = argc == 7 ? std::atof(argv[2]) : 40, D = argc == 7 ? std::atof(argv[3]) : 25;
        const auto layout = nlohmann::json::parse(
            argc == 7 ? previewLayoutText(W, D, std::atof(argv[4]), std::atof(argv[5]),
                                          static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10)))
                      : previewLayoutText(40, 25, 0.82, 0.35, 20260910));
        auto scene = arena::buildPreviewScene(layout);
        arena::OffscreenRenderer renderer;
        const QSize size(1600, 1000);
        // A failed write throws, so it ends the run with status 1 through the catch below.
        auto save = [&](const QImage& image, const std::string& name) {
            if (!image.save(QString::fromStdString(out + "/" + name)))
                throw std::runtime_error("cannot write " + name);
        };
        // The false and true arguments give the two editor views, saved as editor.png and
        // editor-top.png.
        save(renderer.snapshot(*scene, arena::previewCamera(layout, false).node.get(), size), "editor.png");
        save(renderer.snapshot(*scene, arena::previewCamera(layout, true).node.get(), size),
             "editor-top.png");

        // The hall's own rig is switched on only after the editor images are taken, so it lights
        // the interior views alone.
        arena::OASetInterior(*scene, true);
        const float w = static_cast<float>(W), d = static_cast<float>(D);
        // Each row holds an eye and a target. x and z are fractions of width and depth, and y is a
        // height in meters. With the defaults, the first eye stands at x 20, 1.65 m up, at depth
        // 23.2.
        const arena::Vec3 views[][2] = {
            {{w * 0.5f, 1.65f, d - 1.8f}, {w * 0.5f, 2.8f, d * 0.3f}},
            {{w * 0.16f, 1.7f, d * 0.82f}, {w * 0.7f, 2.8f, d * 0.3f}},
            {{w * 0.5f, 2.1f, d * 0.5f + 2.0f}, {w * 0.15f, 4.5f, d * 0.1f}},
            // From high in the Alpha corner over the whole floor.
            {{w * 0.07f, 4.6f, d * 0.06f}, {w * 0.6f, 0.8f, d * 0.62f}},
        };
        for (int i = 0; i < 4; ++i)
            save(renderer.snapshot(*scene, eyeCamera(views[i][0], views[i][1]).get(), size),
                 "interior-" + std::to_string(i) + ".png");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "preview-shot: %s\n", e.what());
        return 1;
    }
    return 0;
}
