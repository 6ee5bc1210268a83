// Turning state messages into what the online view shows, with crafted (and broken) messages.

#include "net/online_state.h"

#include <QString>
#include <gtest/gtest.h>

namespace online = arena::online;
using nlohmann::json;

namespace {

// Builds a player entry with ordinary values for every field the reader uses; `extra` is merged
// over it with update, so any key in extra replaces the default, as respawn and position do below.
json player(const json& id, int team, double health = 100, const json& extra = json::object()) {
    json entry = {{"id", id},     {"position", {1, 1.6, 2}},
                  {"yaw", 0.5},   {"health", health},
                  {"tags", 2},    {"respawn", 0},
                  {"team", team}, {"protection", 0}};
    entry.update(extra);
    return entry;
}

// Builds a state message with no events, 180 remaining, no intermission and a 0 : 0 score; `extra`
// overrides any of these the same way.
json state(json players, const json& extra = json::object()) {
    json message = {{"op", "state"},           {"players", std::move(players)},
                    {"events", json::array()}, {"remaining", 180},
                    {"intermission", 0},       {"scores", {0, 0}}};
    message.update(extra);
    return message;
}

TEST(OnlineState, HudTextsFollowTheStateAndTheLocalPlayer) {
    const json me = "me";
    // The local player has health 0 and respawn 2.2, which the banner shows as 3; team 1 reads as
    // BRAVO, and both listed players are counted.
    const auto view = online::readState(state({player(me, 1, 0, {{"respawn", 2.2}}), player("friend", 1)},
                                              {{"remaining", 125}, {"scores", {3, 17}}}),
                                        me, QStringLiteral("ABC234"));
    ASSERT_TRUE(view.local);
    EXPECT_EQ(view.local->banner, QStringLiteral("RESPAWNING IN 3"));
    EXPECT_EQ(view.local->location, QStringLiteral("ROOM ABC234  /  BRAVO TEAM  /  2 PLAYERS"));
    EXPECT_DOUBLE_EQ(view.local->position.y, 1.6);
    EXPECT_EQ(view.local->health, 0);
    EXPECT_EQ(view.mission, QStringLiteral("TEAM LASER TAG / FIRST TO 20"));
    // A shield of 66 prints as 066, and 125 remaining seconds as 02:05.
    EXPECT_EQ(online::numbersText(view, 66, 4),
              QStringLiteral("ALPHA 3 : 17 BRAVO    SHIELD 066    TAGS 4    02:05"));

    // Mission text by player count and intermission: a lone player gets the waiting text with or
    // without an intermission, two players during one get the round-finished text, and eight
    // without one get the game text.
    struct Case {
        std::size_t players;
        double intermission;
        const char* mission;
    } cases[] = {
        {1, 0, "WAITING FOR A FRIEND — SHARE YOUR ROOM CODE"},
        {1, 4, "WAITING FOR A FRIEND — SHARE YOUR ROOM CODE"},
        {2, 4, "ROUND FINISHED — NEXT ROUND STARTING SOON"},
        {8, 0, "TEAM LASER TAG / FIRST TO 20"},
    };
    for (const Case& c : cases) {
        json players = json::array();
        for (std::size_t i = 0; i < c.players; ++i)
            players.push_back(player(int(i), 0));
        // The local id 0 matches the first player's id; the room is left empty because only the
        // mission is checked.
        EXPECT_EQ(online::readState(state(players, {{"intermission", c.intermission}}), 0, {}).mission,
                  QString::fromUtf8(c.mission));
    }

    EXPECT_EQ(online::clockText(0), QStringLiteral("00:00"));
    EXPECT_EQ(online::clockText(125), QStringLiteral("02:05"));
    // Health 100 shows no banner even with a respawn time set; at health 0 or below the respawn is
    // rounded up, and a negative one shows 0.
    EXPECT_EQ(online::bannerText(100, 2.2), QString());
    EXPECT_EQ(online::bannerText(-5, 0.01), QStringLiteral("RESPAWNING IN 1"));
    EXPECT_EQ(online::bannerText(0, -3), QStringLiteral("RESPAWNING IN 0"));
}

TEST(OnlineState, RemoteFiguresAreHiddenFadedAndKeptOncePerId) {
    const json me = "me";
    // Player "a" is listed twice, first dead and then at health 66 elsewhere; the local player is
    // left out of remotes, and "b" has protection 0.5.
    const auto view =
        online::readState(state({player("a", 0, 0), player(me, 0), player("b", 3, 34, {{"protection", 0.5}}),
                                 player("a", 0, 66, {{"position", {5, 1.6, 5}}})}),
                          me, {});
    ASSERT_EQ(view.remotes.size(), 2u);
    EXPECT_EQ(view.remotes[0].id, "a");
    EXPECT_FALSE(view.remotes[0].hidden); // the later entry for the same id wins
    EXPECT_DOUBLE_EQ(view.remotes[0].position.x, 5);
    // The protected remote is drawn at opacity 0.45, the unprotected one fully opaque.
    EXPECT_DOUBLE_EQ(view.remotes[1].opacity, 0.45);
    EXPECT_DOUBLE_EQ(view.remotes[0].opacity, 1);
    EXPECT_EQ(view.remotes[1].team, 3);
    // Team 3 is kept as sent and still maps to a colour set.
    EXPECT_EQ(online::figureColours(view.remotes[1].team).visor, 0x63D9FFu);
    EXPECT_EQ(online::figureColours(0).body, 0xD15948u);
    // keeps tells whether remotes holds a figure for that id: "b" is there, the local id and
    // unknown ids are not.
    EXPECT_TRUE(view.keeps("b"));
    EXPECT_FALSE(view.keeps(me));
    EXPECT_FALSE(view.keeps("gone"));
    // json::array: clang reads a one-element brace list of json as a copy, not as an array.
    const auto alone = online::readState(state(json::array({player("a", 0, 0)})), me, {});
    ASSERT_EQ(alone.remotes.size(), 1u);
    // A lone dead remote is hidden; above, the later living entry for "a" cleared that.
    EXPECT_TRUE(alone.remotes[0].hidden);

    // A server listing hundreds of players gets no more than 64 figures built.
    json crowd = json::array();
    // Of 500 players, remotes stops at kMaxFigures while playerCount still counts every entry, and
    // id 64 lies beyond the figures built.
    for (int i = 0; i < 500; ++i)
        crowd.push_back(player(i, i % 2));
    const auto crowded = online::readState(state(crowd), me, {});
    EXPECT_EQ(crowded.remotes.size(), online::kMaxFigures);
    EXPECT_EQ(crowded.playerCount, 500u);
    EXPECT_FALSE(crowded.keeps(64));
}

TEST(OnlineState, ShotsTellOwnFromHostileAndOnlyOwnHitsFlash) {
    const json me = 42;
    // One hit from another shooter and one miss from the local id 42; a shot is hostile when its
    // shooter is not the local player.
    const json events = {{{"from", {0, 1, 0}}, {"to", {0, 1, -9}}, {"hit", true}, {"shooter", "x"}},
                         {{"from", {1, 1, 0}}, {"to", {1, 1, -9}}, {"hit", false}, {"shooter", 42}}};
    auto view = online::readState(state(json::array({player(me, 0)}), {{"events", events}}), me, {});
    ASSERT_EQ(view.shots.size(), 2u);
    EXPECT_TRUE(view.shots[0].hostile);
    EXPECT_TRUE(view.shots[0].hit);
    EXPECT_FALSE(view.shots[1].hostile);
    EXPECT_DOUBLE_EQ(view.shots[1].to.z, -9);
    EXPECT_FALSE(view.ownHit); // someone else's hit
    json own = events;
    own[1]["hit"] = true;
    // Turning the local player's own shot into a hit sets ownHit, even with no players listed.
    EXPECT_TRUE(online::readState(state({}, {{"events", own}}), me, {}).ownHit);
    json flood = json::array();
    // A thousand events are cut down to kMaxBeams shots.
    for (int i = 0; i < 1000; ++i)
        flood.push_back(events[0]);
    EXPECT_EQ(online::readState(state({}, {{"events", flood}}), me, {}).shots.size(), online::kMaxBeams);
}

// A foreign server's welcome may lack "id" and its texts may look like format strings.
TEST(OnlineState, NoIdMeansNoLocalPlayerAndRoomTextsStayLiteral) {
    json anonymous = player(nullptr, 0);
    anonymous.erase("id");
    const json events = {{{"from", {0, 1, 0}}, {"to", {0, 1, -9}}, {"hit", true}}};
    // With a null local id nobody is local, and a shot without a shooter counts as hostile and is
    // never the local player's hit.
    const auto view =
        online::readState(state({anonymous, anonymous, player(nullptr, 1)}, {{"events", events}}), json(),
                          QStringLiteral("%1%2"));
    EXPECT_FALSE(view.local);
    EXPECT_EQ(view.remotes.size(), 1u); // the id-less ones share one figure
    ASSERT_EQ(view.shots.size(), 1u);
    EXPECT_TRUE(view.shots[0].hostile);
    EXPECT_FALSE(view.ownHit);

    // Room codes shaped like QString arg placeholders must come back verbatim in both texts, with
    // nothing substituted.
    for (const char* room : {"%1", "%3 %2 %1", "%L1", "%%1", "%99"}) {
        SCOPED_TRACE(room);
        const QString text = QString::fromUtf8(room);
        EXPECT_EQ(online::locationText(text, 1, 7),
                  QStringLiteral("ROOM ") + text + QStringLiteral("  /  BRAVO TEAM  /  7 PLAYERS"));
        EXPECT_TRUE(
            online::pauseText(text).startsWith(QStringLiteral("Room ") + text + QStringLiteral(" — share")));
    }
}

TEST(OnlineState, BrokenMembersReadAsZeroOrEmpty) {
    const json me = "me";
    // Wrongly typed whole messages, wrongly typed members, short arrays and values of 1e300; each
    // must still read into bounded, displayable values.
    const json broken[] = {
        json::object(),
        json::array(),
        json(nullptr),
        {{"op", "state"}, {"players", "lots"}, {"events", 3}, {"remaining", "soon"}, {"scores", {nullptr}}},
        {{"players", {17, nullptr, {{"id", "me"}, {"position", "here"}, {"health", "full"}, {"yaw", {1}}}}},
         {"events", {{{"from", {1}}, {"to", nullptr}, {"hit", "yes"}}}},
         {"remaining", -30},
         {"intermission", {{"x", 1}}},
         {"scores", {1e300, "lots of points for bravo"}}},
        {{"players", {{{"id", "me"}, {"position", {1e300, -1e300, 1}}, {"health", 1e300}, {"tags", -1e300}}}},
         {"remaining", 1e300}},
    };
    for (const json& message : broken) {
        SCOPED_TRACE(message.dump());
        const auto view = online::readState(message, me, QStringLiteral("R"));
        // Checks for every broken message: remaining is never negative, the numbers text keeps its
        // ALPHA prefix and stays under 120 characters, a local position stays within 1e5, and no
        // malformed shot counts as a hit.
        EXPECT_GE(view.remaining, 0);
        const QString numbers = online::numbersText(view, 0, 0);
        EXPECT_TRUE(numbers.startsWith(QStringLiteral("ALPHA "))) << numbers.toStdString();
        EXPECT_LT(numbers.size(), 120);
        if (view.local) {
            EXPECT_LE(std::abs(view.local->position.x), 1e5);
            EXPECT_LT(view.local->banner.size(), 24);
        }
        for (const auto& shot : view.shots)
            EXPECT_FALSE(shot.hit);
    }
    // The fifth message in detail: a string health reads as 0 and gives the zero banner, -30
    // remaining reads as 0, and the scores print as 1e+300 and as a text cut to its first 12
    // characters.
    const auto odd = online::readState(broken[4], me, {});
    ASSERT_TRUE(odd.local);
    EXPECT_EQ(odd.local->health, 0);
    EXPECT_EQ(odd.local->banner, QStringLiteral("RESPAWNING IN 0"));
    EXPECT_EQ(odd.remotes.size(), 1u); // 17 and null have no id: one figure for the null id
    EXPECT_EQ(odd.remaining, 0);
    EXPECT_EQ(online::numbersText(odd, 0, 0).left(33), QStringLiteral("ALPHA 1e+300 : lots of poin BRAVO"));
}

TEST(OnlineState, InputAxesGoOutAsWholeStepsAndPauseTextsNameTheRoom) {
    // Movement axes go out as whole steps, 0.7 becoming 1 and -1 staying -1, while yaw and pitch
    // keep their fractions and the booleans pass through.
    EXPECT_EQ(online::inputMessage(0.7, -1, 0.5, -0.25, true, false), json({{"op", "input"},
                                                                            {"forward", 1},
                                                                            {"side", -1},
                                                                            {"yaw", 0.5},
                                                                            {"pitch", -0.25},
                                                                            {"sprint", true},
                                                                            {"fire", false}}));
    // A zero axis stays 0.
    EXPECT_EQ(online::inputMessage(0, 0, 0, 0, false, true)["forward"], 0);
    // The pause text begins with the room code and ends its first sentence with a line break.
    EXPECT_TRUE(online::pauseText(QStringLiteral("ABC234"))
                    .startsWith(QStringLiteral("Room ABC234 — share this code with friends.\n")));
}

} // namespace
