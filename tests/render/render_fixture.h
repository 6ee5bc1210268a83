#pragma once

// Small scenes and an off-screen renderer for the rendering tests. They need a display with
// OpenGL (xvfb-run gives one); the renderer's own context is shared by every test.

#include "render/offscreen_renderer.h"
#include "scenegraph/primitives.h"
#include "scenegraph/scene.h"

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <memory>

namespace arena::test {

inline OffscreenRenderer& offscreen() {
    static int argc = 1;
    static char name[] = "render_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    static OffscreenRenderer renderer;
    return renderer;
}

inline MaterialPtr plain(std::uint32_t rgb, float roughness = 0.6f) {
    MaterialPtr m = Material::create();
    m->lightingModel = LightingModel::PhysicallyBased;
    m->diffuse.setColor(rgb);
    m->metalness.setNumber(0);
    m->roughness.setNumber(roughness);
    return m;
}

inline NodePtr addGeometry(const ScenePtr& scene, GeometryPtr geometry, const MaterialPtr& m, Vec3 position) {
    geometry->setMaterial(m);
    NodePtr node = Node::create(std::move(geometry));
    node->setPosition(position);
    scene->rootNode()->addChild(node);
    return node;
}

inline NodePtr addLight(const ScenePtr& scene, LightType type, float intensity, Vec3 position = {},
                        Vec3 euler = {}) {
    LightPtr light = makeLight(type);
    light->intensity = intensity;
    return addLightNode(scene->rootNode(), light, position, euler);
}

// A camera looking at `target` from `eye`, outside the scene like the reference image cameras.
inline NodePtr cameraAt(Vec3 eye, Vec3 target, float fov = 50) {
    NodePtr node = Node::create("Camera");
    CameraPtr camera = makeCamera();
    camera->fieldOfView = fov;
    camera->zNear = 0.1f;
    camera->zFar = 100;
    node->setCamera(camera);
    node->setPosition(eye);
    node->lookAt(target);
    return node;
}

// A grey 10 × 10 floor under a background of pure blue.
inline ScenePtr floorScene() {
    ScenePtr scene = Scene::create();
    scene->background.setColor(0x0000FF);
    addGeometry(scene, box(10, 0.2f, 10, 0), plain(0x808080), {0, -0.1f, 0});
    return scene;
}

inline float luminance(QRgb c) {
    return 0.2126f * float(qRed(c)) + 0.7152f * float(qGreen(c)) + 0.0722f * float(qBlue(c));
}

} // namespace arena::test
