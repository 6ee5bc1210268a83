/*
 * Drives the room server's Match tick by tick and checks its rules: how teams fill and where
 * players spawn, movement speeds and wall collision, three-hit tags with cooldown, respawn and
 * spawn protection, which obstacles stop a shot, the round clock and intermission, and the JSON
 * state sent to clients. Most tests use the MatchTest fixture, which builds a Match on the empty
 * 40 × 25 m hall from room_fixtures.h. Inputs are held and take effect on the following step()
 * calls. Shot events pile up until clearEvents() is called. Times are counted in ticks, at 30
 * ticks per second.
 */
#include "rooms/match.h"
#include "tests/rooms/room_fixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace arena::server;
using arena::play::Vec;
using arena::server::test::hall;

namespace {

// duel() and the sight test step this many ticks so that spawn protection has run out before
// anyone fires.
constexpr int kProtectionTicks = 46; // 1.5 s and one more tick

// Only fire is set; every other field keeps the InputMessage defaults.
InputMessage fireInput() {
    InputMessage in;
    in.fire = true;
    return in;
}

// The axis values pass through unclamped, because the movement test relies on Match itself
// clamping a forward of 7 down to 1.
InputMessage moveInput(double forward, double side, bool sprint = false) {
    InputMessage in;
    in.forward = forward;
    in.side = side;
    in.sprint = sprint;
    return in;
}

class MatchTest : public ::testing::Test {
protected:
    explicit MatchTest(std::shared_ptr<const Arena> arena = hall(), MatchRules rules = {})
        : match(std::move(arena), rules) {}

    void steps(int n) {
        for (int i = 0; i < n; ++i)
            match.step();
    }
    // Dereferences without a check, so the id must have been added and not removed.
    const MatchPlayer& get(const std::string& id) { return *match.player(id); }
    // One trigger pull; returns the shots of that tick.
    std::vector<MatchShot> pull(const std::string& id) {
        // Events stay stored across steps, so they are cleared first; otherwise earlier shots
        // would be counted in this tick's result.
        match.clearEvents();
        match.input(id, fireInput());
        match.step();
        return match.events();
    }
    // Two opponents 10 m apart on an open line, protection over: A at z = 5 facing +z, B at z = 15.
    void duel() {
        // The join order sets the teams, with A on Alpha and B on Bravo. place() then replaces the
        // spawn positions: yaw π looks along +z and yaw 0 along -z.
        match.add("A", "Ann");
        match.add("B", "Bo");
        steps(kProtectionTicks);
        match.place("A", {20, 1.65, 5}, std::numbers::pi);
        match.place("B", {20, 1.65, 15}, 0);
    }

    Match match;
};

// Each join goes to the smaller team and a tie goes to Alpha, so the eight joins alternate Alpha,
// Bravo.
TEST_F(MatchTest, TeamsFillTheSmallerSideAndSpawnApartFacingTheOtherEnd) {
    const char* ids[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
    for (const char* id : ids)
        match.add(id, "n");
    const int expectedTeam[] = {0, 1, 0, 1, 0, 1, 0, 1};
    for (int i = 0; i < 8; ++i) {
        const auto& p = get(ids[i]);
        EXPECT_EQ(p.team, expectedTeam[i]) << i;
        EXPECT_DOUBLE_EQ(p.position.y, 1.65);
        EXPECT_EQ(p.health, 100);
        EXPECT_GT(p.protection, 0);
        // Alpha spawns 1.8 m from the z = 0 end facing +z. Bravo spawns 1.8 m from the z = 25 end
        // facing -z.
        if (p.team == kAlpha) {
            EXPECT_NEAR(p.position.z, 1.8, 1e-9);
            EXPECT_NEAR(p.yaw, std::numbers::pi, 1e-9); // looks along +z
        } else {
            EXPECT_NEAR(p.position.z, 25 - 1.8, 1e-9);
            EXPECT_NEAR(p.yaw, 0, 1e-9);
        }
        EXPECT_LT(std::abs(p.position.x - 20), 3.0) << "on the 6 m spawn inset";
        for (int j = 0; j < i; ++j) {
            const auto& q = get(ids[j]);
            // Every pair of spawns must be more than 0.7 m apart on the floor plane.
            EXPECT_GT(std::hypot(p.position.x - q.position.x, p.position.z - q.position.z), 0.7)
                << i << " " << j;
        }
    }
    EXPECT_TRUE(match.full());

    // Two Bravo players leave: the next one joins Bravo on a freed slot.
    match.remove("2");
    match.remove("4");
    match.add("9", "n");
    EXPECT_EQ(get("9").team, kBravo);
    EXPECT_EQ(get("9").slot, 0);
    match.add("10", "n");
    EXPECT_EQ(get("10").team, kBravo);
    EXPECT_EQ(get("10").slot, 1);
}

// Checks the shipped arena rather than the test hall.
TEST(OfficialArena, SpawnSlotsAreClearOfEveryObstacle) {
    const auto arena = officialArena();
    // Pins the layout's schema, seed and width, so a different arena file fails here.
    EXPECT_EQ(arena->layout.value("schema_version", 0), 2);
    EXPECT_EQ(arena->layout.value("seed", 0u), 20260910u);
    EXPECT_EQ(arena->layout["parameters"].value("width", 0.0), 40.0);
    for (const auto& team : arena->spawns) {
        for (const Vec& spawn : team) {
            for (const auto& box : arena->world.boxes()) {
                // Only boxes that overlap the height band from 0.1 to 1.8 m are checked.
                if (box.max.y < 0.1 || box.min.y > 1.8)
                    continue;
                // Clamping the spawn into the box footprint gives the footprint's nearest point,
                // so dx and dz are both zero when the spawn is inside it. The result must be at
                // least 0.35 m.
                const double dx = spawn.x - std::clamp(spawn.x, box.min.x, box.max.x);
                const double dz = spawn.z - std::clamp(spawn.z, box.min.z, box.max.z);
                EXPECT_GE(std::hypot(dx, dz), 0.35) << spawn.x << ", " << spawn.z;
            }
        }
    }
}

TEST_F(MatchTest, MovementUsesTheLastInputAndCollidesWithTheWalls) {
    match.add("A", "a");
    match.add("B", "b");
    const Vec start{20, 1.65, 12.5};
    struct Case {
        InputMessage input;
        double dx, dz;
    };
    // Every case runs one second from the same start while facing -z. Forward 1 moves 3.6 m toward
    // -z, sprint moves 5.8 m, side 1 moves 3.6 m toward +x, and forward -0.5 moves 1.8 m back
    // toward +z.
    const Case cases[] = {
        {moveInput(1, 0), 0, -3.6},       {moveInput(7, 0), 0, -3.6}, // clamped to 1
        {moveInput(1, 0, true), 0, -5.8}, {moveInput(0, 1), 3.6, 0},  {moveInput(-0.5, 0), 0, 1.8},
    };
    for (const Case& c : cases) {
        match.place("B", start, 0); // looking along -z
        match.input("B", c.input);
        steps(30); // one second on the last input
        EXPECT_NEAR(get("B").position.x - start.x, c.dx, 1e-6);
        EXPECT_NEAR(get("B").position.z - start.z, c.dz, 1e-6);
        match.input("B", moveInput(0, 0));
    }
    // Alpha backs into its end wall and stops with its body against the wall's face.
    match.input("A", moveInput(-1, 0, true));
    steps(60);
    // The body has to end between 0.78 and 0.86 m from the end, and never short of 0.78.
    EXPECT_NEAR(get("A").position.z, 0.78, 0.08);
    EXPECT_GE(get("A").position.z, 0.78 - 1e-9);
}

TEST_F(MatchTest, ThreeHitsTagAnOpponentWhoRespawnsProtectedAtBase) {
    duel();
    // Each hit takes 34 health: 100 → 66 → 32 → 0.
    const int expected[] = {66, 32, 0};
    for (int shot = 0; shot < 3; ++shot) {
        const auto events = pull("A");
        ASSERT_EQ(events.size(), 1u) << shot;
        EXPECT_TRUE(events[0].hit);
        EXPECT_EQ(events[0].shooter, "A");
        // The beam stops at B's surface, 0.35 m in front of B's centre at z = 15.
        EXPECT_NEAR(events[0].to.z, 15 - 0.35, 1e-9);
        EXPECT_EQ(get("B").health, expected[shot]);
        // A pull one tick after a shot fires nothing. That pull plus six steps make seven ticks,
        // which is enough for the next shot.
        EXPECT_TRUE(pull("A").empty()) << "cooldown";
        steps(6); // 0.22 s after the shot, counting the tick above
    }
    EXPECT_EQ(get("A").tags, 1);
    EXPECT_EQ(match.scores(), (std::array<int, 2>{1, 0}));
    // Respawn counts down from 3 s and has already run for the seven ticks since the tagging shot.
    EXPECT_NEAR(get("B").respawn, 3 - 7 * kTickSeconds, 1e-9);

    // Tagged out: no movement, no firing, and shots pass through to the wall.
    match.input("B", moveInput(1, 0));
    // While B is tagged, its forward input and its trigger do nothing.
    EXPECT_TRUE(pull("B").empty());
    EXPECT_DOUBLE_EQ(get("B").position.z, 15);
    match.input("B", moveInput(0, 0));
    auto events = pull("A");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].hit);
    // The beam misses and runs on until it stops 0.48 m short of the z = 25 end.
    EXPECT_NEAR(events[0].to.z, 25 - 0.48, 1e-9);

    // Seven ticks, two pulls and 81 steps make 90 ticks, which is exactly the 3 s respawn.
    steps(81); // the rest of 3 s
    EXPECT_EQ(get("B").health, 100);
    // Respawn puts B back at its base spawn, z = 23.2, with full health and a fresh protection
    // window.
    EXPECT_EQ(get("B").position.z, 25 - 1.8);
    EXPECT_GT(get("B").protection, 1.4);

    // Protected: a shot straight at the spawn passes.
    match.place("A", {get("B").position.x, 1.65, 10}, std::numbers::pi);
    steps(6);
    events = pull("A");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].hit);
    EXPECT_EQ(get("B").health, 100);
}

// A player has more than 1.4 s of protection on joining, and the first shot drops it to exactly 0.
TEST_F(MatchTest, FiringEndsProtection) {
    match.add("A", "a");
    EXPECT_GT(get("A").protection, 1.4);
    EXPECT_EQ(pull("A").size(), 1u);
    EXPECT_EQ(get("A").protection, 0);
}

// Each case is one shot from A at z = 5 toward B at z = 15, with an optional box, an optional
// Alpha teammate on the line, and a pitch. endZ gives where the beam should stop.
struct SightCase {
    const char* what;
    std::vector<arena::server::test::Box> boxes;
    bool teammateBetween;
    double pitch;
    bool hit;
    double endZ; // where the beam stops
};

class MatchSightTest : public ::testing::TestWithParam<SightCase> {};

TEST_P(MatchSightTest, ShotsStopAtTheFirstBoxOrOpponent) {
    const SightCase& c = GetParam();
    auto layout = hall();
    // Only boxes[0] is used, so each case may hold at most one box.
    if (!c.boxes.empty())
        layout = arena::server::test::hall({c.boxes[0]});
    Match match(layout);
    match.add("A", "a");
    match.add("B", "b");
    // The third joiner goes to Alpha, which makes C A's teammate.
    match.add("C", "c"); // Alpha
    for (int i = 0; i < kProtectionTicks; ++i)
        match.step();
    match.place("A", {20, 1.65, 5}, std::numbers::pi, c.pitch);
    match.place("B", {20, 1.65, 15}, 0);
    // When C is off the line it stands at x = 5, away from the beam's path.
    match.place("C", c.teammateBetween ? Vec{20, 1.65, 10} : Vec{5, 1.65, 5}, 0);
    match.input("A", fireInput());
    match.step();
    ASSERT_EQ(match.events().size(), 1u);
    const MatchShot& shot = match.events()[0];
    EXPECT_EQ(shot.hit, c.hit);
    EXPECT_NEAR(shot.to.z, c.endZ, 1e-6);
    // A hit leaves 66, consistent with 34 damage per hit. A teammate in the way is passed through
    // and never damaged.
    EXPECT_EQ(match.player("B")->health, c.hit ? 66 : 100);
    EXPECT_EQ(match.player("C")->health, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchSightTest,
    ::testing::Values(SightCase{"open", {}, false, 0, true, 14.65},
                      SightCase{"box between", {{20, 10, 0, 2, 1, 2}}, false, 0, false, 9.5},
                      SightCase{"low box under the line", {{20, 10, 0, 2, 1, 1}}, false, 0, true, 14.65},
                      SightCase{"teammate between", {}, true, 0, true, 14.65},
                      // 10 m out at pitch 0.1 the beam is 1.0 m higher, above the head.
                      SightCase{"over the head", {}, false, 0.1, false, 25 - 0.48},
                      // Aimed at the feet: the body reaches the floor.
                      SightCase{"at the feet", {}, false, -0.16, true, 14.65}),
    [](const auto& info) {
        // gtest test names allow only letters, digits and underscores, so spaces in the label
        // become underscores.
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(MatchRound, ClockRunsWithTwoPlayersThenIntermissionResetsTheRound) {
    MatchRules rules;
    // With a 2 s round and a 1 s intermission, the round lasts 60 ticks and the break 30.
    rules.roundSeconds = 2;
    rules.intermissionSeconds = 1;
    Match match(hall(), rules);
    match.add("A", "a");
    for (int i = 0; i < 90; ++i)
        match.step();
    EXPECT_EQ(match.state()["remaining"], 2) << "one player: the clock holds";

    match.add("B", "b");
    // 45 ticks are 1.5 s, which leaves 0.5 s; the state reports that as 1.
    for (int i = 0; i < 45; ++i)
        match.step();
    EXPECT_EQ(match.state()["remaining"], 1);
    // Fifteen more ticks reach 2 s, so the round ends and the 1 s intermission begins.
    for (int i = 0; i < 15; ++i)
        match.step();
    const auto state = match.state();
    EXPECT_EQ(state["remaining"], 0);
    EXPECT_GT(state["intermission"].get<double>(), 0.9);

    // Frozen: no movement, no shots.
    const Vec before = match.player("B")->position;
    match.input("B", moveInput(1, 0));
    match.input("A", fireInput());
    match.step();
    EXPECT_TRUE(match.events().empty());
    EXPECT_EQ(match.player("B")->position.z, before.z);

    // The frozen tick plus 29 make 30 ticks, the whole intermission. The reset sends players back
    // to base and refills the clock.
    for (int i = 0; i < 29; ++i) // the rest of the intermission
        match.step();
    EXPECT_EQ(match.intermission(), 0);
    EXPECT_EQ(match.state()["remaining"], 2);
    EXPECT_EQ(match.player("B")->position.z, 25 - 1.8) << "back at base";
    match.step();
    EXPECT_LT(match.player("B")->position.z, 25 - 1.8) << "moving again on the held input";
}

TEST_F(MatchTest, TwentyTagsEndTheRoundAndTheNextStartsFromZero) {
    duel();
    int hits = 0;
    // Each pass re-places both players so a respawn cannot move them. It fires only when B is
    // alive and unprotected and A's cooldown is 0, and otherwise steps. The limit of 200 ends a
    // loop that never scores.
    while (match.scores()[kAlpha] < 20 && hits < 200) {
        ASSERT_EQ(match.intermission(), 0) << "ended early at " << match.scores()[kAlpha];
        match.place("A", {20, 1.65, 5}, std::numbers::pi);
        match.place("B", {20, 1.65, 15}, 0);
        if (match.player("B")->health > 0 && match.player("B")->protection == 0 &&
            match.player("A")->cooldown == 0) {
            EXPECT_TRUE(pull("A").at(0).hit);
            ++hits;
        } else {
            match.step();
        }
    }
    // Twenty tags at three hits each make 60 hits.
    EXPECT_EQ(hits, 60);
    EXPECT_EQ(get("A").tags, 20);
    // The twentieth tag ends the round and starts an intermission above 4.9 s. The 150 ticks that
    // follow are 5 s.
    EXPECT_GT(match.intermission(), 4.9);
    steps(150);
    EXPECT_EQ(match.intermission(), 0);
    EXPECT_EQ(match.scores(), (std::array<int, 2>{0, 0}));
    EXPECT_EQ(get("A").tags, 0);
    EXPECT_EQ(get("B").health, 100);
    // Under the fixture's default rules, the clock refills to 180.
    EXPECT_EQ(match.remaining(), 180);
}

TEST_F(MatchTest, StateCarriesWhatTheClientReads) {
    duel();
    pull("A");
    const auto state = match.state();
    EXPECT_EQ(state["op"], "state");
    ASSERT_EQ(state["players"].size(), 2u);
    // Players are listed in join order, so B is at index 1.
    const auto& b = state["players"][1];
    EXPECT_EQ(b["id"], "B");
    EXPECT_EQ(b["name"], "Bo");
    EXPECT_TRUE(b["team"].is_number_integer());
    EXPECT_EQ(b["team"], 1);
    EXPECT_EQ(b["position"], nlohmann::json::array({20, 1.65, 15}));
    EXPECT_TRUE(b["health"].is_number_integer());
    // The single hit from pull() leaves 66.
    EXPECT_EQ(b["health"], 66);
    EXPECT_TRUE(b["tags"].is_number_integer());
    EXPECT_TRUE(b["yaw"].is_number());
    EXPECT_TRUE(b["respawn"].is_number());
    EXPECT_TRUE(b["protection"].is_number());
    ASSERT_EQ(state["events"].size(), 1u);
    EXPECT_EQ(state["events"][0]["shooter"], "A");
    EXPECT_EQ(state["events"][0]["hit"], true);
    // from is the shooter's position, where A was placed.
    EXPECT_EQ(state["events"][0]["from"], nlohmann::json::array({20, 1.65, 5}));
    EXPECT_TRUE(state["remaining"].is_number_integer());
    EXPECT_TRUE(state["intermission"].is_number());
    // No tag has happened yet, so both scores are 0.
    EXPECT_EQ(state["scores"], nlohmann::json::array({0, 0}));
    match.clearEvents();
    EXPECT_TRUE(match.state()["events"].empty()) << "shots are sent once";
}

} // namespace
