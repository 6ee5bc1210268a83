#include "mesh_checks.h"
#include "scenegraph/node.h"
#include "scenegraph/primitives.h"
#include "scenegraph/scene.h"

#include <gtest/gtest.h>

namespace arena {
namespace {

using test::expectNear;

GeometryPtr textLike() {
    return plane(3, 1);
}

Vec3 forward(const Node& n) {
    return normalize(n.convertVector({0, 0, -1}));
}

TEST(Node, EulerOrderGivesTheCameraViewVector) {
    const float cases[][2] = {{0, 0}, {0.3f, 0}, {0, 1.2f}, {-0.7f, 2.5f}, {1.25f, -3.0f}, {-1.25f, 0.4f}};
    for (auto [pitch, yaw] : cases) {
        auto camera = Node::create();
        camera->setEulerAngles({pitch, yaw, 0});
        expectNear(forward(*camera),
                   {-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)});
        // yaw turns about world up: the camera's right vector stays horizontal
        EXPECT_NEAR(camera->convertVector({1, 0, 0}).y, 0, 1e-6f);
        // angles read back as set
        camera->setOrientation(camera->orientation());
        expectNear(camera->eulerAngles(), {pitch, yaw, 0}, 1e-4f);
    }
    // roll is applied first, about the local z axis
    auto rolled = Node::create();
    rolled->setEulerAngles({0, kPi / 2, kPi / 2});
    expectNear(rolled->convertVector({1, 0, 0}), {0, 1, 0});
}

TEST(Node, WorldTransformsComposeScalePivotAndParents) {
    auto scene = Scene::create();
    auto group = Node::create("OAInterior");
    group->setScale({1, 0.82f, 1});
    scene->rootNode()->addChild(group);
    auto wall = Node::create();
    wall->setPosition({5, 7.8f, 0});
    group->addChild(wall);
    expectNear(wall->worldPosition(), {5, 6.396f, 0});

    // Flat floor lettering: pivot at the middle of the lower edge, scaled, laid face up.
    auto label = Node::create(textLike());
    label->setPivot(Mat4::translation({1.5f, -0.1f, 0}));
    label->setScale(0.47f);
    label->setEulerAngles({-kPi / 2, 0, 0});
    label->setPosition({20, 0.028f, 2});
    scene->rootNode()->addChild(label);
    expectNear(label->convertPosition({1.5f, -0.1f, 0}), {20, 0.028f, 2});
    Vec3 top = label->convertPosition({1.5f, 0.9f, 0});
    EXPECT_NEAR(top.z, 2 - 0.47f, 1e-5f); // letters' tops point towards −z
    expectNear(label->convertVector({0, 0, 1}), {0, 0.47f, 0});

    // Conversions between nodes go through world space and back.
    Vec3 inWall = label->convertPosition({0, 0, 0}, wall.get());
    expectNear(wall->convertPosition(inWall), label->worldPosition());
}

TEST(Node, LookAtPointsTheFrontAtTheTarget) {
    auto camera = Node::create();
    camera->setPosition({34.8f, 31.2f, 36});
    camera->lookAt({20, 0, 12.5f});
    expectNear(forward(*camera), normalize(Vec3{20, 0, 12.5f} - Vec3{34.8f, 31.2f, 36}));
    EXPECT_NEAR(camera->convertVector({1, 0, 0}).y, 0, 1e-5f); // no roll
    EXPECT_GT(camera->convertVector({0, 1, 0}).y, 0);

    // Plan view: straight above, a millimetre off, still well defined.
    camera->setPosition({20, 40, 12.501f});
    camera->lookAt({20, 0, 12.5f});
    expectNear(forward(*camera), {0, -1, 0}, 1e-4f);
    EXPECT_TRUE(std::isfinite(camera->eulerAngles().y));

    // Rods: the local y axis joins a to b, also when b is straight above a.
    const Vec3 ends[][2] = {
        {{1, 0.13f, 2}, {1, 0.17f, 2}}, {{0, 7, 0}, {0, 7.7f, 1}}, {{3, 6.65f, 0.5f}, {3, 6.65f, 24.5f}}};
    for (auto [a, b] : ends) {
        auto rod = Node::create();
        rod->setPosition((a + b) * 0.5f);
        rod->lookAt(b, {0, 1, 0}, {0, 1, 0});
        expectNear(rod->convertVector({0, 1, 0}), normalize(b - a));
    }

    // Under a scaled, turned parent the target is still a world position.
    auto parent = Node::create();
    parent->setScale({1, 0.82f, 1});
    parent->setEulerAngles({0, 0.7f, 0});
    parent->setPosition({2, 0, 0});
    auto child = Node::create();
    child->setPosition({0, 3, 0});
    parent->addChild(child);
    child->lookAt({10, 0, 5});
    expectNear(normalize(child->convertVector({0, 0, -1})),
               normalize(Vec3{10, 0, 5} - child->worldPosition()));
}

TEST(Node, CloneSharesGeometryWhileGeometryCopyDoesNot) {
    auto templ = Node::create("wall");
    auto panel = Node::create(box(2.8f, 2, 0.22f, 0.035f));
    panel->setName("panel");
    panel->setPosition({0, 1, 0});
    panel->setLight(makeLight(LightType::Omni));
    templ->addChild(panel);

    NodePtr prop = templ->clone();
    ASSERT_EQ(prop->children().size(), 1u);
    const NodePtr& clonedPanel = prop->children()[0];
    EXPECT_NE(clonedPanel, panel);
    EXPECT_EQ(clonedPanel->parent(), prop.get());
    EXPECT_EQ(clonedPanel->name(), "panel");
    EXPECT_EQ(clonedPanel->geometry(), panel->geometry());
    EXPECT_EQ(clonedPanel->light(), panel->light());
    expectNear(clonedPanel->position(), {0, 1, 0});
    clonedPanel->setPosition({9, 9, 9});
    expectNear(panel->position(), {0, 1, 0});

    // Tinting one prop: its own geometry copy with its own material, the template untouched.
    auto original = Material::create();
    panel->geometry()->setMaterial(original);
    clonedPanel->setGeometry(panel->geometry()->copy());
    clonedPanel->geometry()->setMaterial(original->copy());
    EXPECT_EQ(panel->geometry()->firstMaterial(), original);
    EXPECT_NE(clonedPanel->geometry()->firstMaterial(), original);
}

TEST(Node, TreeOrderNamesAndCycles) {
    auto root = Node::create("root");
    auto a = Node::create("a"), b = Node::create("b"), a1 = Node::create("a1"), a2 = Node::create("x");
    root->addChild(a);
    root->addChild(b);
    a->addChild(a1);
    a->addChild(a2);
    b->addChild(Node::create("x"));

    std::vector<std::string> order;
    root->enumerateChildNodes([&](Node& n) { order.push_back(n.name()); });
    EXPECT_EQ(order, (std::vector<std::string>{"a", "a1", "x", "b", "x"}));

    EXPECT_EQ(root->childNamed("a1"), nullptr); // direct children only
    EXPECT_EQ(root->childNamed("a1", true), a1);
    EXPECT_EQ(root->childNamed("x", true), a2); // depth first

    EXPECT_THROW(a1->addChild(root), std::invalid_argument);
    EXPECT_THROW(a->addChild(a), std::invalid_argument);

    b->addChild(a1); // moves it
    EXPECT_EQ(a->children().size(), 1u);
    EXPECT_EQ(a1->parent(), b.get());

    // A node whose only owner is its parent may remove itself.
    b->addChild(Node::create("temporary"));
    b->children().back()->removeFromParent();
    EXPECT_EQ(b->childNamed("temporary"), nullptr);

    // Children outlive a dropped parent without a dangling back-pointer.
    NodePtr orphan = a2;
    a.reset();
    root->removeAllChildren();
    EXPECT_EQ(orphan->parent(), nullptr);
}

TEST(Node, HiddenOpacityAndRevisions) {
    auto root = Node::create(), group = Node::create(), leaf = Node::create();
    root->addChild(group);
    group->addChild(leaf);
    group->setOpacity(0.5f);
    leaf->setOpacity(0.5f);
    EXPECT_FLOAT_EQ(leaf->opacityInTree(), 0.25f);
    group->setHidden(true);
    EXPECT_TRUE(leaf->isHiddenInTree());
    EXPECT_FALSE(leaf->isHidden());

    auto all = root->subtreeRevision(), content = root->subtreeContentRevision();
    leaf->setPosition({1, 0, 0});
    EXPECT_GT(root->subtreeRevision(), all);
    EXPECT_EQ(root->subtreeContentRevision(), content); // moves leave static content alone
    all = root->subtreeRevision();
    leaf->setPosition({1, 0, 0});
    EXPECT_EQ(root->subtreeRevision(), all); // setting the same value is no change
    leaf->setGeometry(plane(1, 1));
    EXPECT_GT(root->subtreeContentRevision(), content);
    content = root->subtreeContentRevision();
    leaf->removeFromParent();
    EXPECT_GT(root->subtreeContentRevision(), content);
}

} // namespace
} // namespace arena
