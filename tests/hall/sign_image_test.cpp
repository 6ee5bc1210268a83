#include "gui_app.h"
#include "hall/sign_image.h"

#include <gtest/gtest.h>

namespace arena {
namespace {

class SignImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureGuiApp(); }
};

TEST_F(SignImage, KeyJoinsTheFourArgumentsLiterally) {
    EXPECT_EQ(signImageKey("A-05", "FRP / MODULAR SYSTEM", 0xBE7154, false),
              "A-05|FRP / MODULAR SYSTEM|12480852|0");
    EXPECT_EQ(signImageKey("%2", "%1", 1, true), "%2|%1|1|1");
}

TEST_F(SignImage, IdenticalRequestsShareOneImageAndTheDarkFlagMakesAnother) {
    auto a = signImage("BRAVO", "02 / DEPLOYMENT ZONE", 0x499EC2, true);
    auto b = signImage("BRAVO", "02 / DEPLOYMENT ZONE", 0x499EC2, true);
    auto light = signImage("BRAVO", "02 / DEPLOYMENT ZONE", 0x499EC2, false);
    ASSERT_TRUE(a && light);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), light.get());
    EXPECT_EQ(a->size(), QSize(1024, 512));
}

// Colours at points of the y-up layout that no text reaches: background, top band, bar, chevron.
TEST_F(SignImage, DrawsBandBarAndChevronsInTheAccent) {
    auto img = signImage("", "", 0xDE7055, true);
    auto at = [&](int x, int yUp) { return img->pixel(x, 511 - yUp) & 0xFFFFFF; };
    EXPECT_EQ(at(600, 20), 0x172329u);
    EXPECT_EQ(at(500, 484), 0xDE7055u);
    EXPECT_EQ(at(45, 300), 0xDE7055u);
    EXPECT_EQ(at(811, 93), 0xDE7055u); // halfway along the first chevron's lower stroke
    EXPECT_EQ(at(300, 200), 0x172329u);
    auto light = signImage("", "", 0x499EC2, false);
    EXPECT_EQ(light->pixel(600, 511 - 20) & 0xFFFFFF, 0xBCB8A8u);
}

TEST_F(SignImage, TitleInksTheTitleAreaAndLongTitlesRunOffTheEdge) {
    auto img = signImage("WWWWWWWWWWWWWWWWWWWWWWWW", "", 0x499EC2, true);
    int inked = 0;
    for (int x = 80; x < 1024; ++x)
        inked += (img->pixel(x, 511 - 250) & 0xFFFFFF) != 0x172329u;
    EXPECT_GT(inked, 300);
    int nearEdge = 0;
    for (int x = 990; x < 1024; ++x)
        for (int yUp = 220; yUp < 300; ++yUp)
            nearEdge += (img->pixel(x, 511 - yUp) & 0xFFFFFF) != 0x172329u;
    EXPECT_GT(nearEdge, 0);
}

// 32 images fill the 64 MiB budget; more push the first ones out. An evicted sign that a scene
// still holds comes back as the same object; one nobody holds is drawn again.
TEST_F(SignImage, EvictedSignsAreSharedWhileHeldAndDrawnAgainOtherwise) {
    auto held = signImage("EVICT", "held", 1, true);
    QImage pixels = *signImage("EVICT", "dropped", 1, true);
    std::weak_ptr<const QImage> dropped = signImage("EVICT", "dropped", 1, true);
    for (unsigned i = 0; i < 40; ++i)
        signImage("FILL", QString::number(i), i, true);
    EXPECT_TRUE(dropped.expired()) << "the cache let go of it";
    EXPECT_EQ(signImage("EVICT", "held", 1, true), held);
    auto again = signImage("EVICT", "dropped", 1, true);
    EXPECT_EQ(*again, pixels);
}

} // namespace
} // namespace arena
