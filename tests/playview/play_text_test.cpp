/*
 * Pins the solo HUD's text functions and the keyboard mapping to exact expected strings. Each HUD
 * test takes a freshly restarted Game, overwrites only the fields a case is about, and compares
 * the output of numbersText, missionText, locationText, bannerText or soloPause with a literal, so
 * any change to wording, padding or rounding fails here. The key test feeds pairs of scan code and
 * Qt key to keycode::fromEvent and checks which table entry, if any, comes back.
 */
#include "playview/hud_text.h"
#include "playview/key_codes.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

namespace arena::play {
namespace {

// Uses restart() rather than a bare Game, so fields a case leaves alone, such as the player's
// position, keep the values a round opens with.
Game freshRound() {
    Game game;
    game.restart();
    return game;
}

TEST(HudText, NumbersLine) {
    struct Case {
        double remaining;
        int health, tags, state;
        const char* expected;
    };
    // The shield pads to three digits and the time truncates to whole seconds, so 59.7 shows 00:59
    // and 61.0 shows 01:01. The score reads 100 per tag in the first three rows but 1000 in the
    // last, where five tags meet state 1.
    const Case cases[] = {
        {180.0, 100, 0, 0, "SHIELD 100    TAGS 0 / 5    TIME 03:00    SCORE 0000"},
        {59.7, 90, 3, 0, "SHIELD 090    TAGS 3 / 5    TIME 00:59    SCORE 0300"},
        {0.0, 0, 2, 2, "SHIELD 000    TAGS 2 / 5    TIME 00:00    SCORE 0200"},
        {61.0, 40, 5, 1, "SHIELD 040    TAGS 5 / 5    TIME 01:01    SCORE 1000"},
    };
    for (const Case& c : cases) {
        Game game = freshRound();
        game.remaining = c.remaining;
        game.health = c.health;
        game.tags = c.tags;
        game.state = c.state;
        EXPECT_EQ(numbersText(game).toStdString(), c.expected);
    }
}

TEST(HudText, MissionBannerAndLocationFollowTheRound) {
    Game game = freshRound();
    EXPECT_EQ(missionText(game), QStringLiteral("01 / TAG THE FIVE PATROL DRONES"));
    EXPECT_EQ(locationText(game), QStringLiteral("BRAVO TEAM  /  10.7 m to objective  /  Capture 0%"));
    EXPECT_EQ(bannerText(game, 0, 0), QString());

    game.player = {20.5, 1.65, 12.5}; // inside the capture circle
    EXPECT_EQ(bannerText(game, 0, 0), QString()) << "no objective before the fifth tag";
    game.tags = 5;
    game.capture = 3;
    EXPECT_EQ(missionText(game), QStringLiteral("02 / HOLD THE CENTRAL OBJECTIVE"));
    EXPECT_EQ(bannerText(game, 0, 0), QStringLiteral("CAPTURING OBJECTIVE…"));
    // A nonzero second argument gives the tag banner; a nonzero third argument beats it.
    EXPECT_EQ(bannerText(game, 0.1, 0), QStringLiteral("TAG CONFIRMED"));
    EXPECT_EQ(bannerText(game, 0.1, 0.3), QStringLiteral("SHIELD HIT — FIND COVER")) << "damage wins";
    // A capture value of 3 must read as 38%, so a change to the capture scale or its rounding
    // fails here.
    EXPECT_EQ(locationText(game), QStringLiteral("BRAVO TEAM  /  0.5 m to objective  /  Capture 38%"));
}

TEST(HudText, PausePanelForEachSituation) {
    Game game = freshRound();
    PauseContent briefing = soloPause(game);
    EXPECT_EQ(briefing.title, QStringLiteral("LASER TAG / SOLO"));
    EXPECT_EQ(briefing.button, QStringLiteral("Enter arena"));
    EXPECT_TRUE(briefing.resumable);
    EXPECT_EQ(briefing.text.count(QLatin1Char('\n')), 4) << "five lines fit the panel";

    // Any elapsed time at all, here 0.02 s, turns the briefing's button from Enter arena to Resume
    // round.
    game.elapsed = 0.02;
    EXPECT_EQ(soloPause(game).button, QStringLiteral("Resume round"));

    struct Case {
        int state, health, tags, shots;
        double remaining;
        const char* title;
        const char* text;
        const char* button;
    };
    // State 1 gives the secured panel and state 2 the round-over one. Within state 2, zero health
    // reports the depleted shield, and health left with no time left reports the expiry. The loop
    // checks that none of the three result panels is resumable.
    const Case results[] = {
        {1, 60, 5, 9, 40, "ARENA SECURED",
         "All drones tagged. Objective captured.\n\nScore: 1000    Tags: 5 / 5    Shots: 9\nRestart to play "
         "this layout again.",
         "Objective complete"},
        {2, 0, 3, 12, 70, "ROUND OVER",
         "Your shield was depleted.\n\nScore: 300    Tags: 3 / 5    Shots: 12\nRestart to play this layout "
         "again.",
         "Round finished"},
        {2, 30, 1, 4, 0, "ROUND OVER",
         "Time expired.\n\nScore: 100    Tags: 1 / 5    Shots: 4\nRestart to play this layout again.",
         "Round finished"},
    };
    for (const Case& c : results) {
        game.state = c.state;
        game.health = c.health;
        game.tags = c.tags;
        game.shots = c.shots;
        game.remaining = c.remaining;
        const PauseContent result = soloPause(game);
        EXPECT_EQ(result.title.toStdString(), c.title);
        EXPECT_EQ(result.text.toStdString(), c.text);
        EXPECT_EQ(result.button.toStdString(), c.button);
        EXPECT_FALSE(result.resumable);
    }
}

TEST(KeyCodes, PhysicalKeysMapToTheTableAndQtKeysStandIn) {
    struct Case {
        std::uint32_t scan;
        int qtKey;
        int code;
    };
    // A known scan code decides alone, so scan 25 maps to W whether it types W or Z, and scan 52
    // stays -1 even when it types W. Only scan 0 lets the Qt key stand in, and F1 has no entry
    // either way.
    const Case cases[] = {
        {25, Qt::Key_W, keycode::W},
        {25, Qt::Key_Z, keycode::W}, // the W position on a French keyboard
        {38, Qt::Key_Q, keycode::A},
        {39, 0, keycode::S},
        {40, 0, keycode::D},
        {27, 0, keycode::R},
        {65, 0, keycode::Space},
        {9, 0, keycode::Escape},
        {36, 0, keycode::Return},
        {113, 0, keycode::Left},
        {114, 0, keycode::Right},
        {111, 0, keycode::Up},
        {116, 0, keycode::Down},
        {52, Qt::Key_W, -1}, // Z's position stays unknown whatever it types
        {0, Qt::Key_W, keycode::W},
        {0, Qt::Key_Escape, keycode::Escape},
        {0, Qt::Key_Left, keycode::Left},
        {0, Qt::Key_F1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keycode::fromEvent(c.scan, c.qtKey), c.code) << "scan " << c.scan << " key " << c.qtKey;
}

} // namespace
} // namespace arena::play
