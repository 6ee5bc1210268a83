/*
 * Renders small scenes offscreen and checks the result pixel by pixel. Each test builds a scene
 * with the fixture helpers and calls offscreen().snapshot with a point of view, an image size and
 * a sample count. It then compares colours or luminance at floor positions found by onFloor, or
 * against a second render of the same scene with one setting changed. Most tests share topCamera,
 * kSize and litBoxScene. Some tests read offscreen().stats() after a snapshot, and the values they
 * check come from the frame just drawn.
 */
#include "render_fixture.h"

#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

namespace arena::test {
namespace {

// onFloor scales by this size, so any render that is probed with onFloor must use kSize.
constexpr QSize kSize{64, 64};
// A function-local static, so the camera node is built on first use and the same node is shared by
// every test that asks for it.
const NodePtr& topCamera() {
    // Straight down on the floor; image up is −z.
    static NodePtr camera = cameraAt({0, 8, 0.001f}, {0, 0, 0});
    return camera;
}

// Image position of a floor point seen by topCamera at kSize.
QPoint onFloor(float x, float z) {
    // Half the floor width in view at height 8, taking the camera's vertical field of view as 50
    // degrees: 8·tan 25° ≈ 3.73. For example, x = 3 gives (3/3.73·0.5 + 0.5)·64 ≈ 57.7, truncated
    // to 57, and x = 0 gives 32. Points with |x| or |z| beyond about 3.73 fall outside the image.
    float half = 8 * std::tan(radians(25));
    return {int((x / half * 0.5f + 0.5f) * float(kSize.width())),
            int((z / half * 0.5f + 0.5f) * float(kSize.height()))};
}

// Every call builds a fresh scene, so a shadowed and an unshadowed render never share nodes. The
// unit box sits at y = 0.5, so its top face is the one topCamera sees at onFloor(0, 0). The
// ambient light keeps shadowed floor above black.
ScenePtr litBoxScene(bool shadows) {
    ScenePtr scene = floorScene();
    addGeometry(scene, box(1, 1, 1, 0), plain(0xCC2020), {0, 0.5f, 0});
    addLight(scene, LightType::Ambient, 150);
    // Light travelling down and towards −z: the shadow falls on the −z side of the box.
    NodePtr sun = addLight(scene, LightType::Directional, 1000, {}, {-0.8f, 0, 0});
    // The only difference between the two variants, so a pixel comparison between them isolates
    // the shadow.
    sun->light()->castsShadow = shadows;
    // Sets the size of the sun's orthographic shadow view. With 6 it has to reach the probed floor
    // points within a few units of the box.
    sun->light()->orthographicScale = 6;
    sun->light()->shadowColor = QColor(0, 0, 0, 220);
    return scene;
}

TEST(Renderer, LitRedBoxOnGreyFloorShowsRedBoxGreyFloorAndBackground) {
    ScenePtr scene = litBoxScene(false);
    QImage image = offscreen().snapshot(*scene, topCamera().get(), kSize, 1);
    QRgb boxTop = image.pixel(onFloor(0, 0));
    // A margin of 60 on both other channels checks that the top is clearly red, not just lit.
    EXPECT_GT(qRed(boxTop), qGreen(boxTop) + 60);
    EXPECT_GT(qRed(boxTop), qBlue(boxTop) + 60);
    QRgb floor = image.pixel(onFloor(3, 3));
    // A tolerance of 6 between channels checks that the floor stays neutral grey and picks up no
    // red from the box.
    EXPECT_NEAR(qRed(floor), qGreen(floor), 6);
    EXPECT_NEAR(qGreen(floor), qBlue(floor), 6);
    EXPECT_GT(qGreen(floor), 60);

    // From far away the floor covers the middle only: the corners show the background exactly.
    NodePtr far = cameraAt({0, 40, 0.001f}, {0, 0, 0});
    image = offscreen().snapshot(*scene, far.get(), kSize, 1);
    // Exact equality: where nothing is drawn the pixel must be pure background blue, with no light
    // or blending added.
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(62, 62), qRgb(0, 0, 255));
    EXPECT_NE(image.pixel(32, 32), qRgb(0, 0, 255));
}

TEST(Renderer, ShadowCastingLightDarkensTheFloorBehindTheBox) {
    QImage lit = offscreen().snapshot(*litBoxScene(false), topCamera().get(), kSize, 1);
    QImage shadowed = offscreen().snapshot(*litBoxScene(true), topCamera().get(), kSize, 1);
    // The box spans z from −0.5 to 0.5, so (0, −1) lies half a unit past its shadowed face. (2,
    // −1) is level with it but off to the side, outside the shadow.
    QPoint behind = onFloor(0, -1.0f), beside = onFloor(2, -1.0f);
    // The shadowed pixel must drop below 60 % of its lit value, a margin that a shadow colour with
    // alpha 220 over ambient light can meet.
    EXPECT_LT(luminance(shadowed.pixel(behind)), 0.6f * luminance(lit.pixel(behind)));
    EXPECT_NEAR(luminance(shadowed.pixel(beside)), luminance(lit.pixel(beside)), 3);
    // The lit side of the box throws no shadow.
    EXPECT_NEAR(luminance(shadowed.pixel(onFloor(0, 1.2f))), luminance(lit.pixel(onFloor(0, 1.2f))), 3);
}

TEST(Renderer, ShadowsFilteredAtHalfResolutionMatchFullResolutionOffTheEdges) {
    // Two casters, so that each reads its own channel of the half-resolution mask: the sun
    // of litBoxScene and a spot from the other side, which then comes with the clustered
    // lights. A half-transparent plate, lit forward, must see each light once either way.
    auto scene = [](bool shadows) {
        ScenePtr s = litBoxScene(shadows);
        NodePtr spot = addLight(s, LightType::Spot, 3000, {1.5f, 4, 1.5f});
        spot->lookAt({0, 0, 0});
        spot->light()->spotOuterAngle = 70;
        spot->light()->attenuationEndDistance = 12;
        spot->light()->castsShadow = shadows;
        spot->light()->shadowColor = QColor(0, 0, 0, 220);
        // The plate is 0.05 thick and hangs 1.5 units up, between the lights and the floor.
        // Opacity 0.6 sends it through the transparent path.
        addGeometry(s, box(1.5f, 0.05f, 1.5f, 0), plain(0x4060A0), {1.2f, 1.5f, 1.2f})->setOpacity(0.6f);
        return s;
    };
    const QSize size{160, 160};
    Renderer& renderer = offscreen().renderer();
    // Set explicitly, so the full-resolution baseline does not depend on the setting the renderer
    // was left with.
    renderer.setHalfResolutionShadows(false);
    // Four samples and 160 × 160 pixels, so the shadow edges cover enough pixels to count.
    QImage full = offscreen().snapshot(*scene(true), topCamera().get(), size, 4);
    renderer.setHalfResolutionShadows(true);
    QImage half = offscreen().snapshot(*scene(true), topCamera().get(), size, 4);
    QImage unshadowed = offscreen().snapshot(*scene(false), topCamera().get(), size, 4);
    int off = 0, shadowed = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            float a = luminance(full.pixel(x, y)), b = luminance(half.pixel(x, y));
            // Counts pixels where the half-resolution and full-resolution images differ by more
            // than 20 in luminance.
            off += std::fabs(a - b) > 20;
            // Counts pixels at least 20 darker than the render without shadows, proving the
            // shadows are really present.
            shadowed += a < luminance(unshadowed.pixel(x, y)) - 20;
        }
    // 160 × 160 = 25 600 pixels, so more than 512 must be shadowed while fewer than 25 may differ.
    EXPECT_GT(shadowed, size.width() * size.height() / 50); // both shadows are in the picture
    EXPECT_LT(off, size.width() * size.height() / 1000);    // and a few edge pixels differ
}

TEST(Renderer, SpotLightLightsInsideItsConeAndRangeOnly) {
    ScenePtr scene = floorScene();
    // The rotation of −π/2 about x points the spot straight down onto (−2, 0, 0).
    NodePtr spot = addLight(scene, LightType::Spot, 2000, {-2, 3, 0}, {-kPi / 2, 0, 0});
    spot->light()->spotOuterAngle = 60;
    spot->light()->attenuationEndDistance = 8;
    QImage image = offscreen().snapshot(*scene, topCamera().get(), kSize, 1);
    EXPECT_GT(luminance(image.pixel(onFloor(-2, 0))), 80);
    // The point (2, 0) is 5 units from the spot, inside its 8-unit range. Any darkness there must
    // therefore come from the cone, since the point lies about 53° off the spot's axis.
    EXPECT_LT(luminance(image.pixel(onFloor(2, 0))), 5);

    // An omni light whose range ends above the floor does not reach it.
    ScenePtr short_ = floorScene();
    NodePtr omni = addLight(short_, LightType::Omni, 5000, {0, 3, 0});
    // The floor is 3 units below the light, past the 2.5-unit end of its range, so even 5000 must
    // contribute nothing.
    omni->light()->attenuationEndDistance = 2.5f;
    image = offscreen().snapshot(*short_, topCamera().get(), kSize, 1);
    EXPECT_LT(luminance(image.pixel(onFloor(0, 0))), 3);
}

TEST(Renderer, EmissionGlowsWithoutAnyLight) {
    ScenePtr scene = floorScene();
    // The dark diffuse keeps the green reading down to the emission alone.
    MaterialPtr glow = plain(0x202020);
    glow->emission.setColor(0x20E040);
    glow->emission.intensity = 1;
    addGeometry(scene, box(1, 1, 1, 0), glow, {-1.5f, 0.5f, 0});
    addGeometry(scene, box(1, 1, 1, 0), plain(0xFFFFFF), {1.5f, 0.5f, 0});
    QImage image = offscreen().snapshot(*scene, topCamera().get(), kSize, 1);
    QRgb glowing = image.pixel(onFloor(-1.5f, 0));
    EXPECT_GT(qGreen(glowing), 150);
    EXPECT_GT(qGreen(glowing), qRed(glowing) + 60);
    // The white box has no emission and the scene has no lights, so it must stay almost black.
    // This also shows that floorScene adds no light of its own.
    EXPECT_LT(luminance(image.pixel(onFloor(1.5f, 0))), 3);
}

TEST(Renderer, RoughnessMapReadsTheSameAloneOrPackedWithTheNormalMap) {
    // Produces a uniform RGB32 map of the given size, held as a shared immutable image as the
    // material slots take it.
    auto filled = [](int size, QRgb colour) {
        QImage image(size, size, QImage::Format_RGB32);
        image.fill(colour);
        return std::make_shared<const QImage>(std::move(image));
    };
    // A light straight above the floor's middle, seen from above: a glossy floor shows its
    // highlight there, a rough one hardly any.
    auto render = [&](ImagePtr normal, int roughness) {
        ScenePtr scene = Scene::create();
        MaterialPtr m = plain(0x808080);
        m->normal.setImage(std::move(normal));
        m->roughness.setImage(filled(8, qRgb(roughness, roughness, roughness)));
        addGeometry(scene, box(10, 0.2f, 10, 0), m, {0, -0.1f, 0});
        addLight(scene, LightType::Omni, 3000, {0, 3, 0});
        return offscreen().snapshot(*scene, topCamera().get(), kSize, 1);
    };
    // The tangent-space value for an unperturbed normal, so the normal map changes no shading and
    // only the roughness read matters.
    const QRgb flat = qRgb(128, 128, 255);
    // Normal and roughness maps of the same size (8) are the packed case. A 16-pixel normal map
    // forces separate lookups.
    QImage packed = render(filled(8, flat), 20);
    QImage apart = render(filled(16, flat), 20); // sizes differ: two lookups
    QImage rough = render(filled(8, flat), 235);
    int largest = 0;
    for (int y = 0; y < kSize.height(); ++y)
        for (int x = 0; x < kSize.width(); ++x)
            largest = std::max(largest,
                               int(std::fabs(luminance(packed.pixel(x, y)) - luminance(apart.pixel(x, y)))));
    // Over the whole image, packed and separate reads may differ by at most 2 in luminance.
    EXPECT_LE(largest, 2);
    QPoint middle = onFloor(0, 0);
    // Roughness 20 against 235: the glossy highlight at the centre must be at least 40 brighter.
    EXPECT_GT(luminance(packed.pixel(middle)), luminance(rough.pixel(middle)) + 40);
}

TEST(Renderer, ColourMapsShowTheColourTheyHold) {
    // Software GL decodes colour maps from sRGB in the shaders, other GL in the texture units:
    // either way a map filled with one colour looks like that colour given as a value.
    const std::uint32_t colours[] = {0x4080C0, 0x0A1408, 0xF0E0D0};
    for (std::uint32_t rgb : colours) {
        auto render = [&](bool asMap) {
            ScenePtr scene = Scene::create();
            MaterialPtr m = plain(rgb);
            if (asMap) {
                QImage image(4, 4, QImage::Format_RGB32);
                image.fill(QColor::fromRgb(rgb));
                m->diffuse.setImage(std::make_shared<const QImage>(std::move(image)));
            }
            addGeometry(scene, box(10, 0.2f, 10, 0), m, {0, -0.1f, 0});
            // Ambient light only, so the pixel is just the diffuse colour times a constant and the
            // map and value renders are directly comparable.
            addLight(scene, LightType::Ambient, 1000);
            return offscreen().snapshot(*scene, topCamera().get(), kSize, 1);
        };
        QRgb value = render(false).pixel(onFloor(0, 0)), map = render(true).pixel(onFloor(0, 0));
        // The colour is streamed in hex on failure, so a report names the colour that went wrong.
        EXPECT_NEAR(qRed(map), qRed(value), 2) << std::hex << rgb;
        EXPECT_NEAR(qGreen(map), qGreen(value), 2) << std::hex << rgb;
        EXPECT_NEAR(qBlue(map), qBlue(value), 2) << std::hex << rgb;
    }
}

TEST(Renderer, HiddenNodesAndTheirChildrenAreNotDrawn) {
    ScenePtr scene = litBoxScene(false);
    // Rendered from a separate fresh scene, so it is the baseline without the green box.
    QImage without = offscreen().snapshot(*litBoxScene(false), topCamera().get(), kSize, 1);
    NodePtr parent = Node::create();
    scene->rootNode()->addChild(parent);
    MaterialPtr green = plain(0x20C020);
    // The child holds the geometry, while the parent is an empty grouping node. Hiding the parent
    // must therefore cover nodes it does not draw itself.
    NodePtr child = Node::create(box(1, 1, 1, 0));
    child->geometry()->setMaterial(green);
    child->setPosition({2, 0.5f, 2});
    parent->addChild(child);
    QImage shown = offscreen().snapshot(*scene, topCamera().get(), kSize, 1);
    EXPECT_GT(qGreen(shown.pixel(onFloor(2, 2))), qRed(shown.pixel(onFloor(2, 2))) + 40);

    parent->setHidden(true);
    // Relies on floorScene adding the floor as the root's first child.
    scene->rootNode()->children()[0]->setHidden(true); // the floor
    QImage hidden = offscreen().snapshot(*scene, topCamera().get(), kSize, 1);
    // With the floor and the parent hidden, both probed points must show exact background,
    // including (3, −3) where only the floor was.
    EXPECT_EQ(hidden.pixel(onFloor(2, 2)), qRgb(0, 0, 255));
    EXPECT_EQ(hidden.pixel(onFloor(3, -3)), qRgb(0, 0, 255));
    parent->setHidden(false);
    scene->rootNode()->children()[0]->setHidden(false);
    child->setHidden(true);
    QImage again = offscreen().snapshot(*scene, topCamera().get(), kSize, 1);
    // With only the child hidden, the frame must match the baseline exactly at the spot where the
    // green box stood.
    EXPECT_EQ(again.pixel(onFloor(2, 2)), without.pixel(onFloor(2, 2)));
}

TEST(Renderer, OpacityBlendsWithWhatIsBehind) {
    ScenePtr scene = Scene::create();
    scene->background.setColor(0x000000);
    MaterialPtr white = plain(0xFFFFFF);
    // Constant lighting makes the white independent of lights, so luminance measures coverage and
    // blending alone.
    white->lightingModel = LightingModel::Constant;
    // A 20 × 20 plane seen from 5 units fills the whole view, so the centre pixel lies on it.
    NodePtr square = addGeometry(scene, plane(20, 20), white, {0, 0, 0});
    NodePtr camera = cameraAt({0, 0, 5}, {0, 0, 0});
    float opaque = luminance(offscreen().snapshot(*scene, camera.get(), kSize, 1).pixel(32, 32));
    square->setOpacity(0.5f);
    float half = luminance(offscreen().snapshot(*scene, camera.get(), kSize, 1).pixel(32, 32));
    EXPECT_GT(opaque, 240);
    // The wide band from 30 % to 85 % allows for blending done in linear or sRGB space. It only
    // requires a result clearly between black and white.
    EXPECT_GT(half, 0.3f * opaque);
    EXPECT_LT(half, 0.85f * opaque);
    square->setOpacity(0);
    // Opacity 0 must leave the background exactly black, with no trace of the plane.
    EXPECT_EQ(offscreen().snapshot(*scene, camera.get(), kSize, 1).pixel(32, 32), qRgb(0, 0, 0));
}

TEST(Renderer, OrthographicCameraShowsTwiceTheScaleInHeight) {
    ScenePtr scene = Scene::create();
    scene->background.setColor(0x000000);
    MaterialPtr white = plain(0xFFFFFF);
    white->lightingModel = LightingModel::Constant;
    addGeometry(scene, plane(2, 2), white, {0, 0, 0});
    NodePtr camera = cameraAt({0, 0, 10}, {0, 0, 0});
    camera->camera()->usesOrthographicProjection = true;
    // With a square 64 × 64 image the view is also 4 units wide, so about 32 of the 64 columns on
    // row 32 are lit. A difference of ±1 is allowed for edge rounding.
    camera->camera()->orthographicScale = 2; // 4 units tall: the 2-unit square covers half
    QImage image = offscreen().snapshot(*scene, camera.get(), kSize, 1);
    int lit = 0;
    for (int x = 0; x < kSize.width(); ++x)
        lit += luminance(image.pixel(x, 32)) > 128 ? 1 : 0;
    EXPECT_NEAR(lit, 32, 1);
}

// Counts the pixels along a row that are neither background nor fully the white shape.
int blendedPixels(int samples) {
    ScenePtr scene = Scene::create();
    scene->background.setColor(0x000000);
    MaterialPtr white = plain(0xFFFFFF);
    white->lightingModel = LightingModel::Constant;
    NodePtr square = addGeometry(scene, plane(2, 2), white, {0, 0, 0});
    square->setEulerAngles({0, 0, 0.3f}); // slanted edges
    NodePtr camera = cameraAt({0, 0, 4}, {0, 0, 0});
    QImage image = offscreen().snapshot(*scene, camera.get(), kSize, samples);
    int blended = 0;
    for (int y = 0; y < kSize.height(); ++y)
        for (int x = 0; x < kSize.width(); ++x) {
            float l = luminance(image.pixel(x, y));
            blended += l > 20 && l < 235 ? 1 : 0;
        }
    return blended;
}

TEST(Renderer, MultisamplingSmoothsEdges) {
    // One sample per pixel: every pixel is either fully the shape or fully the background.
    EXPECT_EQ(blendedPixels(1), 0);
    // Four samples must produce more than 40 intermediate pixels along the four slanted edges.
    EXPECT_GT(blendedPixels(4), 40);
}

TEST(Renderer, WhatLiesOutsideTheViewIsNotSubmitted) {
    // Two boxes in different patches of floor, 40 m apart; the camera sees only the first.
    ScenePtr scene = Scene::create();
    // Each box has 12 triangles (6 faces × 2), so a count of 12 means exactly one box was
    // submitted.
    addGeometry(scene, box(1, 1, 1, 0), plain(0x808080), {0, 0, 0});
    addGeometry(scene, box(1, 1, 1, 0), plain(0x808080), {0, 0, 40});
    addLight(scene, LightType::Ambient, 500);
    NodePtr camera = cameraAt({0, 0, 5}, {0, 0, 0});
    offscreen().snapshot(*scene, camera.get(), kSize, 1);
    // The camera at z = 5 looks towards −z, and the box at z = 40 is behind it.
    EXPECT_EQ(offscreen().stats().triangles, 12u);
    // Turned round, it sees the other box, and only that one.
    camera->setPosition({0, 0, 35});
    camera->lookAt({0, 0, 40});
    QImage image = offscreen().snapshot(*scene, camera.get(), kSize, 1);
    EXPECT_EQ(offscreen().stats().triangles, 12u);
    // The visible box must really be drawn, not just counted.
    EXPECT_GT(luminance(image.pixel(32, 32)), 40);
}

TEST(Renderer, PassTimesAreFilledOnlyWhenAsked) {
    ScenePtr scene = litBoxScene(true);
    Renderer& renderer = offscreen().renderer();
    // No sample count given, and timing not yet enabled, so the wall-clock pass times must all
    // stay at zero.
    offscreen().snapshot(*scene, topCamera().get(), kSize);
    EXPECT_EQ(offscreen().stats().passWallMilliseconds.total(), 0);
    renderer.setTimesPasses(true);
    offscreen().snapshot(*scene, topCamera().get(), kSize);
    // Switched off again straight away. The stats read next still come from the timed snapshot.
    renderer.setTimesPasses(false);
    const PassTimes& wall = offscreen().stats().passWallMilliseconds;
    for (double part : {wall.gbuffer, wall.lighting, wall.composite, wall.readback})
        EXPECT_GT(part, 0);
    EXPECT_GT(offscreen().stats().passCpuMilliseconds.total(), 0);
    // Only an upper bound on the total, to catch garbage values such as an uninitialised or
    // unconverted timer.
    EXPECT_LE(wall.total(), 60000);
}

TEST(Renderer, NodesWithBrokenTransformsDoNotSpoilTheFrame) {
    ScenePtr scene = litBoxScene(false);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN position and an infinite scale. The red box at the centre must still be drawn
    // correctly in every frame.
    addGeometry(scene, box(1, 1, 1, 0.05f), plain(0x20CC20), {nan, 0, 0});
    addGeometry(scene, box(1, 1, 1, 0), plain(0x20CC20), {3, 0, 3})
        ->setScale(std::numeric_limits<float>::infinity());
    // Drawn one by one at first, then merged into the batches once they have stood still.
    for (int frame = 0; frame < 100; ++frame) {
        QImage image = offscreen().snapshot(*scene, topCamera().get(), kSize, 1);
        QRgb boxTop = image.pixel(onFloor(0, 0));
        // ASSERT stops at the first bad frame, and the frame number shows whether the failure came
        // before or after batching.
        ASSERT_GT(qRed(boxTop), qGreen(boxTop) + 60) << "frame " << frame;
    }
}

TEST(OffscreenRenderer, ImageHasTheRequestedSize) {
    ScenePtr scene = litBoxScene(true);
    // Covers a single pixel, odd non-square sizes and a very flat one.
    for (QSize size : {QSize(1, 1), QSize(37, 19), QSize(300, 7), QSize(64, 64)}) {
        QImage image = offscreen().snapshot(*scene, topCamera().get(), size);
        EXPECT_EQ(image.size(), size);
    }
    // A zero width, a negative height and a width of 1 << 20 must each raise std::runtime_error
    // rather than return an image.
    EXPECT_THROW(offscreen().snapshot(*scene, topCamera().get(), QSize(0, 10)), std::runtime_error);
    EXPECT_THROW(offscreen().snapshot(*scene, topCamera().get(), QSize(10, -1)), std::runtime_error);
    EXPECT_THROW(offscreen().snapshot(*scene, topCamera().get(), QSize(1 << 20, 10)), std::runtime_error);
}

TEST(OffscreenRenderer, PointOfViewOutsideTheSceneOrWithoutCameraStillRenders) {
    ScenePtr scene = litBoxScene(false);
    // A node with no camera attached, placed outside the floor, still serves as a point of view.
    NodePtr bare = Node::create();
    bare->setPosition({0, 1, 12});
    QImage image = offscreen().snapshot(*scene, bare.get(), kSize);
    EXPECT_EQ(image.size(), kSize);
    // A null point of view must also give an image of the requested size.
    QImage none = offscreen().snapshot(*scene, nullptr, kSize);
    EXPECT_EQ(none.size(), kSize);
}

} // namespace
} // namespace arena::test
