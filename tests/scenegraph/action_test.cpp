/*
 * Tests Node actions run by advanceActions, which takes an absolute clock time: the first call
 * starts an action and later calls move it forward by the time that has passed. Fades, waits,
 * callbacks and self-removal are chained in sequences. The tests include one frame long enough to
 * finish every step at once, and durations that are NaN or negative.
 */
#include "scenegraph/action.h"
#include "scenegraph/node.h"

#include <gtest/gtest.h>
#include <limits>

namespace arena {
namespace {

TEST(Action, BeamFadesOutThenRemovesItself) {
    auto root = Node::create();
    root->addChild(Node::create("beam"));
    std::weak_ptr<Node> beam = root->children()[0];
    beam.lock()->runAction(Action::sequence({Action::fadeOut(0.12), Action::removeFromParent()}));

    advanceActions(*root, 100.0); // the clock starts the action
    EXPECT_FLOAT_EQ(beam.lock()->opacity(), 1);
    // 0.06 s into a 0.12 s fade gives an opacity of 0.5.
    advanceActions(*root, 100.06);
    EXPECT_NEAR(beam.lock()->opacity(), 0.5f, 1e-4f);
    EXPECT_EQ(root->children().size(), 1u);
    // Once the fade is over, the same call goes on to run removeFromParent.
    advanceActions(*root, 100.13);
    EXPECT_TRUE(root->children().empty());
    EXPECT_TRUE(beam.expired()); // nothing keeps the removed node alive
}

TEST(Action, StepsRunInOrderAndALongFrameFinishesEverything) {
    auto root = Node::create();
    auto node = Node::create();
    root->addChild(node);
    std::vector<int> log;
    node->runAction(Action::sequence(
        {Action::run([&](Node&) { log.push_back(1); }), Action::wait(1),
         Action::sequence({Action::fadeOpacityTo(0.2f, 1), Action::run([&](Node&) { log.push_back(2); })})}));
    // The run step fires at once on the starting call, and the wait holds back the rest.
    advanceActions(*root, 0);
    EXPECT_EQ(log, (std::vector<int>{1}));
    // 1.5 s is 0.5 s into the 1 s fade from 1 to 0.2, so the opacity is 1 − 0.8 × 0.5 = 0.6.
    advanceActions(*root, 1.5);
    EXPECT_NEAR(node->opacity(), 0.6f, 1e-5f);
    advanceActions(*root, 50);
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    EXPECT_FLOAT_EQ(node->opacity(), 0.2f);
    EXPECT_FALSE(node->hasActions());
}

TEST(Action, NonFiniteDurationsDoNotStall) {
    auto root = Node::create();
    root->addChild(Node::create());
    root->children()[0]->runAction(
        Action::sequence({Action::fadeOut(std::numeric_limits<double>::quiet_NaN()), Action::wait(-3),
                          Action::removeFromParent()}));
    advanceActions(*root, 1);
    EXPECT_TRUE(root->children().empty());
}

} // namespace
} // namespace arena
