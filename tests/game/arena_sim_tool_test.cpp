/*
 * Runs the arena simulation tool as a child process through the shell and checks the JSON it
 * prints. Each test writes a layout file and a steps file into the temp folder, with one JSON
 * object per step line. run() sends the steps file to the tool's stdin and captures its exit
 * status, stdout and stderr, then parses every stdout line as JSON. Script plays the same steps on
 * an in-process Game, so a test can aim at drones from their live positions. The text it collects
 * is then replayed through the tool, and the tool's final line must match the in-process round
 * exactly.
 */
#include "game/arena_setup.h"
#include "game/game.h"
#include "generator/layout.h"
#include "tests/generator/temp_folder.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using arena::play::Game;
using nlohmann::json;

namespace {

// status holds the child's exit code, or -1 when it did not exit normally. lines holds stdout
// parsed line by line.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<json> lines;
};

// Step lines for the tool, played along on an in-process Game so that a script can aim.
struct Script {
    Game game;
    std::string text;

    // The world is built from the same layout text the tool will load, and restart() places the
    // player and drones before any step is taken.
    explicit Script(const std::string& layout) {
        game.world = arena::play::buildWorld(json::parse(layout));
        game.restart();
    }

    // Records the step's JSON text for the tool, then applies it locally. A missing yaw or pitch
    // keeps the current angle, and a missing dt or forward counts as 0. Side input is always 0 and
    // sprint is off. The fire comes after update(), so the shot starts from the position this step
    // reached.
    void step(const json& s) {
        text += s.dump() + "\n";
        game.yaw = s.value("yaw", game.yaw);
        game.pitch = s.value("pitch", game.pitch);
        game.update(s.value("dt", 0.0), s.value("forward", 0.0), 0, false);
        if (s.value("fire", false))
            game.fire();
    }

    // Each waiting step is 0.1 s with no input; for example, wait(3) lets 0.3 s pass, which is
    // enough for the weapon cooldown.
    void wait(int steps) {
        for (int i = 0; i < steps; ++i)
            step({{"dt", 0.1}});
    }
};

// Single quotes for the shell; the test folders hold none themselves.
std::string quoted(const std::string& text) {
    std::string out = "'";
    out += text;
    out += '\'';
    return out;
}

class ArenaSim : public TempFolderTest {
protected:
    // Reads the whole file as bytes. A file that cannot be opened yields an empty string.
    static std::string slurp(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    // Overwrites layout.json with the generator's output for params and returns the path, ready
    // for the tool's first argument.
    fs::path layout(const arena::Params& params) {
        const fs::path path = folder / "layout.json";
        std::ofstream(path, std::ios::binary) << arena::build(params);
        return path;
    }

    // arguments are pasted into the command raw, so callers quote any paths in them. Only the tool
    // path and the three redirection files are quoted here.
    ToolRun run(const std::string& arguments, const std::string& steps) {
        std::ofstream(folder / "steps", std::ios::binary) << steps;
        std::string command = quoted(ARENA_SIM_TOOL);
        command += ' ';
        command += arguments;
        command += " <" + quoted(folder / "steps");
        command += " >" + quoted(folder / "out");
        command += " 2>" + quoted(folder / "err");
        ToolRun result;
        const int status = std::system(command.c_str());
        // std::system returns a wait status. A normal exit gives its code, and death by a signal
        // is reported as -1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = slurp(folder / "out");
        result.err = slurp(folder / "err");
        std::istringstream lines(result.out);
        // Every stdout line must be a JSON document, because json::parse throws on anything else
        // and fails the test.
        for (std::string line; std::getline(lines, line);)
            result.lines.push_back(json::parse(line));
        return result;
    }

    ToolRun play(const arena::Params& params, const std::string& steps, const std::string& options = "") {
        return run(quoted(layout(params)) + ' ' + options, steps);
    }
};

// The first test relies on this layout producing exactly four boxes and five drones.
const arena::Params smallEmpty{20260910, 30, 20, 0, 1};

TEST_F(ArenaSim, ScriptedWinTagsEveryDroneAndHoldsTheObjective) {
    Script script(arena::build(smallEmpty));
    ASSERT_EQ(script.game.world.boxes().size(), 4u);
    // Each pass aims straight at the next drone from where the player now stands, fires, and waits
    // 0.3 s so the cooldown has passed before the next shot.
    for (int target = 0; target < 5; ++target) {
        const auto& p = script.game.player;
        const auto& d = script.game.bots[target].position;
        const double x = d.x - p.x, y = d.y - p.y, z = d.z - p.z;
        // Yaw 0 looks along -z, so yaw is atan2(-x, -z). For example, a drone straight ahead at
        // smaller z gives x = 0 and yaw 0. Pitch is the height difference over the horizontal
        // distance.
        script.step(
            {{"yaw", std::atan2(-x, -z)}, {"pitch", std::atan2(y, std::hypot(x, z))}, {"fire", true}});
        script.wait(3);
    }
    // Faces yaw 0 again and walks in 0.1 s steps until z is within 0.3 of 10. Standing 80 more
    // steps (8 s) then gives the capture hold that combat_test needs for state 1.
    script.step({{"yaw", 0}, {"pitch", 0}});
    while (std::abs(script.game.player.z - 10) > 0.3)
        script.step({{"dt", 0.1}, {"forward", 1}});
    script.wait(80);
    ASSERT_EQ(script.game.state, 1);

    // The replay runs without --trace, so the tool prints only one line: the round's end.
    const ToolRun r = play(smallEmpty, script.text);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.lines.size(), 1u);
    const json& end = r.lines[0];
    EXPECT_EQ(end["state"], 1);
    EXPECT_EQ(end["tags"], 5);
    EXPECT_EQ(end["shots"], 5);
    EXPECT_EQ(end["health"], 100);
    // Eighty additions of 0.1 can sum to just under 8, hence the small tolerance.
    EXPECT_GE(end["capture"].get<double>(), 7.99999999);
    for (const json& bot : end["bots"])
        EXPECT_FALSE(bot["alive"].get<bool>());
    ASSERT_EQ(end["events"].size(), 5u);
    EXPECT_TRUE(end["events"][4]["hit"].get<bool>());
    // Printed numbers read back as the very doubles of the round.
    EXPECT_EQ(end["player"][2].get<double>(), script.game.player.z);
    EXPECT_EQ(end["remaining"].get<double>(), script.game.remaining);
    EXPECT_EQ(end["events"][0]["to"][0].get<double>(), script.game.events[0].to.x);
}

TEST_F(ArenaSim, StandingStillLosesTheShieldAndRestartBeginsAgain) {
    std::string steps;
    // 600 steps of 0.1 s make 60 s. Every 50th step is preceded by a blank line and carries an
    // extra sprint key, so both must be accepted.
    for (int i = 0; i < 600; ++i)
        steps += i % 50 == 0 ? "\n{\"dt\": 0.1, \"sprint\": false}\n" : "{\"dt\":0.1}\n";
    steps += "{\"restart\": true, \"dt\": 5}\n";
    const ToolRun r = play(smallEmpty, steps, "--trace");
    EXPECT_EQ(r.status, 0) << r.err;
    // With --trace there is one line per step and none for blank lines: 600 steps plus the restart
    // step give 601.
    ASSERT_EQ(r.lines.size(), 601u);
    // This is the state after the 600th step. More than 100 s remaining shows the loss came from
    // the shield, not the clock.
    const json& lost = r.lines[599];
    EXPECT_EQ(lost["state"], 2);
    EXPECT_EQ(lost["health"], 0);
    EXPECT_GT(lost["remaining"].get<double>(), 100);
    int hostile = 0;
    for (const json& line : r.lines)
        for (const json& shot : line["events"])
            hostile += shot["hostile"].get<bool>() ? 1 : 0;
    // The 100 shield points go in ten hostile hits of 10 each, as
    // Drones.TenHitsDepleteTheShieldAndEndTheRound checks.
    EXPECT_EQ(hostile, 10);

    // Even with dt 5 in the restart step, the line shows a fresh round with no time elapsed.
    const json& again = r.lines[600];
    EXPECT_EQ(again["state"], 0);
    EXPECT_EQ(again["health"], 100);
    EXPECT_EQ(again["remaining"], 180);
    EXPECT_EQ(again["elapsed"], 0);
}

TEST_F(ArenaSim, OutOfRangeOfEveryDroneTheClockRunsOut) {
    std::string steps;
    // 1850 steps of 0.1 s run past the 180 s round length. In the 80 by 60 layout, no drone comes
    // within firing range of the standing player.
    for (int i = 0; i < 1850; ++i)
        steps += "{\"dt\":0.1}\n";
    const ToolRun r = play({20260910, 80, 60, 0, 0}, steps);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0]["state"], 2);
    EXPECT_EQ(r.lines[0]["health"], 100);
    EXPECT_EQ(r.lines[0]["remaining"], 0);
    EXPECT_EQ(r.lines[0]["events"].size(), 0u);
}

TEST_F(ArenaSim, RefusesMalformedStepsWithTheirLineNumber) {
    const std::pair<const char*, const char*> cases[] = {
        {"{\"dt\":0.1}\nnot json\n", "line 2:"},
        {"\n  \n[1]\n", "line 3:"},
        {"{\"dt\":\"0.1\"}\n", "line 1:"},
        {"{\"dt\":null}\n", "line 1:"},
        {"{\"yaw\":1e999}\n", "line 1:"},
        {"{\"fire\":1}\n", "line 1:"},
        {"{\"restart\":\"yes\"}\n", "line 1:"},
        {"{\"jump\":true}\n", "line 1:"},
        {"{\"dt\":0.1}\r\n{\"side\":[1]}\r\n", "line 2:"},
    };
    const fs::path path = layout(smallEmpty);
    // Even when earlier lines are valid, a refusal must leave stdout empty and exit with status 2.
    for (const auto& [steps, where] : cases) {
        const ToolRun r = run(quoted(path), steps);
        EXPECT_EQ(r.status, 2) << steps;
        EXPECT_NE(r.err.find(where), std::string::npos) << steps << " gave " << r.err;
        EXPECT_EQ(r.out, "") << steps;
    }
}

TEST_F(ArenaSim, RefusesBadLayoutsAndArguments) {
    // A width of 81 is refused, while the 80-wide layout of the clock test is accepted.
    std::ofstream(folder / "wide.json")
        << "{\"schema_version\":2,\"props\":[],\"assets\":[],"
           "\"parameters\":{\"width\":81,\"depth\":20,\"density\":0,\"wear\":0}}";
    json crowded = json::parse(arena::build(smallEmpty));
    // Adds 300 props and grows the fifth asset's part list by 300 copies of its first part.
    // Together these must push the layout past 65536 collision boxes.
    for (int i = 0; i < 300; ++i)
        crowded["props"].push_back({{"type", "drums"}, {"position", {15, 10, 0}}});
    for (int i = 0; i < 300; ++i)
        crowded["assets"][4]["parts"].push_back(crowded["assets"][4]["parts"][0]);
    std::ofstream(folder / "crowded.json") << crowded.dump();
    const std::pair<std::string, std::string> cases[] = {
        {quoted(folder / "crowded.json"), "more than 65536 collision boxes"},
        {quoted(folder / "missing.json"), "Choose an Orvex schema 2 layout JSON."},
        {quoted(folder / "wide.json"), "Invalid arena dimensions or parameters."},
        {"", "Usage: arena-sim"},
        {"a.json b.json", "Usage: arena-sim"},
        {"--fast a.json", "Usage: arena-sim"},
    };
    for (const auto& [arguments, message] : cases) {
        // Stdin is empty, so each refusal must come from the arguments or the layout alone. ""
        // gives no argument, two paths are too many, and --fast is an unknown option.
        const ToolRun r = run(arguments, "");
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_NE(r.err.find(message), std::string::npos) << arguments << " gave " << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
