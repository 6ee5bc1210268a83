// arena-sim: plays a solo round headless from scripted input, one JSON step a line on stdin,
// and prints the Game's state as JSON.
#include "game/arena_setup.h"
#include "game/game.h"
#include "generator/layout_document.h"
#include "generator/number_text.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace {

using arena::play::Game;
using arena::play::Vec;
using nlohmann::json;

const char* const kUsage = "Usage: arena-sim LAYOUT.json [--trace]\n";

const char* const kHelp =
    "Sets up a solo round on the layout, then reads steps from standard input, one JSON object a\n"
    "line (blank lines are skipped):\n"
    "  {\"restart\": true}                      restarts the round, nothing else\n"
    "  {\"yaw\": Y, \"pitch\": P, \"dt\": T, \"forward\": F, \"side\": S, \"sprint\": B, \"fire\": B}\n"
    "      every member optional: yaw and pitch are set, then the round advances by T seconds\n"
    "      with the movement input (numbers default to 0, booleans to false), then the laser\n"
    "      fires when \"fire\" is true.\n"
    "Prints the round's state as one JSON line after the last step, or after every step with\n"
    "--trace; \"events\" lists the shots since the previous line. A malformed step is reported\n"
    "with its line number and ends the run with status 2.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// One parsed input line. yaw and pitch are pointers so that a member left out differs from one
// given as 0. They point into the parsed json that readStep fills, so that json must outlive the
// step. Missing numbers stay 0 and missing flags stay false.
struct Step {
    bool restart = false;
    const json* yaw = nullptr;
    const json* pitch = nullptr;
    double dt = 0;
    double forward = 0;
    double side = 0;
    bool sprint = false;
    bool fire = false;
};

// Reads one step line; on a fault returns false with the reason.
bool readStep(const std::string& line, json& parsed, Step& step, std::string& fault) {
    // Parsing with no callback and exceptions off gives a discarded value on bad input instead of
    // throwing.
    parsed = json::parse(line, nullptr, false);
    if (parsed.is_discarded()) {
        fault = "not JSON";
        return false;
    }
    if (!parsed.is_object()) {
        fault = "not a JSON object";
        return false;
    }
    // Each key is looked up in three tables, for flags, plain numbers and angles; a key found in
    // none of them fails the whole line.
    for (const auto& [key, value] : parsed.items()) {
        bool* flag = key == "restart"  ? &step.restart
                     : key == "sprint" ? &step.sprint
                     : key == "fire"   ? &step.fire
                                       : nullptr;
        double* number = key == "dt"        ? &step.dt
                         : key == "forward" ? &step.forward
                         : key == "side"    ? &step.side
                                            : nullptr;
        const json** angle = key == "yaw" ? &step.yaw : key == "pitch" ? &step.pitch : nullptr;
        if (flag) {
            if (!value.is_boolean()) {
                fault = "\"" + key + "\" must be true or false";
                return false;
            }
            *flag = value.get<bool>();
        } else if (number || angle) {
            // Integers pass as numbers too; non-finite values are refused along with strings,
            // arrays and null.
            if (!value.is_number() || !std::isfinite(value.get<double>())) {
                fault = "\"" + key + "\" must be a finite number";
                return false;
            }
            if (number)
                *number = value.get<double>();
            else
                *angle = &value;
        } else {
            fault = "unknown member \"" + key + "\"";
            return false;
        }
    }
    return true;
}

// A restart step ignores every other member. The angles are set before update, so the advance sees
// the new facing, and the shot comes after the movement.
void apply(Game& game, const Step& step) {
    if (step.restart) {
        game.restart();
        return;
    }
    if (step.yaw)
        game.yaw = step.yaw->get<double>();
    if (step.pitch)
        game.pitch = step.pitch->get<double>();
    game.update(step.dt, step.forward, step.side, step.sprint);
    if (step.fire)
        game.fire();
}

// 17 significant digits read back as the same double; JSON has no spelling for the non-finite.
void number(std::string& out, double value) {
    // Infinity or NaN becomes null, so the line stays valid JSON.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    arena::appendNumber(out, value);
}

// A Vec is written as a three-element array [x,y,z].
void point(std::string& out, const Vec& v) {
    out += '[';
    number(out, v.x);
    out += ',';
    number(out, v.y);
    out += ',';
    number(out, v.z);
    out += ']';
}

// The JSON is built by hand in a fixed member order. Every key is a constant with nothing to
// escape, and integers go through std::to_string. The line ends in a newline so that each state is
// one line.
std::string stateLine(const Game& game) {
    std::string out = "{\"state\":" + std::to_string(game.state) +
                      ",\"health\":" + std::to_string(game.health) +
                      ",\"tags\":" + std::to_string(game.tags) + ",\"shots\":" + std::to_string(game.shots);
    const std::pair<const char*, double> clocks[] = {
        {"remaining", game.remaining},           {"capture", game.capture}, {"elapsed", game.elapsed},
        {"weaponCooldown", game.weaponCooldown}, {"yaw", game.yaw},         {"pitch", game.pitch}};
    // Every clock and angle goes through number(), so a non-finite value appears as null.
    for (const auto& [key, value] : clocks) {
        out += ",\"";
        out += key;
        out += "\":";
        number(out, value);
    }
    out += ",\"player\":";
    point(out, game.player);
    out += ",\"bots\":[";
    for (std::size_t i = 0; i < game.bots.size(); ++i) {
        const auto& bot = game.bots[i];
        // A comma goes before every element but the first.
        out += i ? ",{\"position\":" : "{\"position\":";
        point(out, bot.position);
        out += bot.alive ? ",\"alive\":true,\"fireTimer\":" : ",\"alive\":false,\"fireTimer\":";
        number(out, bot.fireTimer);
        out += '}';
    }
    out += "],\"events\":[";
    for (std::size_t i = 0; i < game.events.size(); ++i) {
        const auto& shot = game.events[i];
        out += i ? ",{\"from\":" : "{\"from\":";
        point(out, shot.from);
        out += ",\"to\":";
        point(out, shot.to);
        out += shot.hit ? ",\"hit\":true" : ",\"hit\":false";
        out += shot.hostile ? ",\"hostile\":true}" : ",\"hostile\":false}";
    }
    out += "]}\n";
    return out;
}

// Events are cleared once they are formatted, so the next line lists only the shots since this
// one. They are cleared even when the write then fails; false means a short write or a failed
// flush.
bool print(Game& game) {
    const std::string line = stateLine(game);
    game.events.clear();
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
}

// True for an empty line or one made only of whitespace, including a stray carriage return.
bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

} // namespace

// One argument not starting with '-' is the layout path. A second such argument, or any unknown
// option, is a usage error.
int main(int argc, char** argv) {
    const char* layoutPath = nullptr;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (argument == "--trace")
            trace = true;
        else if (!argument.starts_with("-") && !layoutPath)
            layoutPath = argv[i];
        else
            return usage();
    }
    if (!layoutPath)
        return usage();

    const arena::LayoutRead read = arena::readLayoutFile(layoutPath);
    if (!read.ok()) {
        std::fprintf(stderr, "arena-sim: %s: %s\n", layoutPath, read.error.c_str());
        return 2;
    }
    Game game;
    bool complete = true;
    // buildWorld clears complete when the layout has more collision boxes than maxPropBoxes, and
    // such a layout is refused instead of played.
    game.world = arena::play::buildWorld(read.document, &complete);
    if (!complete) {
        std::fprintf(stderr, "arena-sim: %s: more than %zu collision boxes; a round cannot hold them.\n",
                     layoutPath, arena::play::maxPropBoxes);
        return 2;
    }
    // The round is set up before the first step, so an input with no steps still prints a starting
    // state.
    game.restart();

    std::string line;
    long lineNumber = 0;
    bool printed = false;
    // Blank lines are counted too, so a reported line number matches the input's own line
    // numbering.
    while (std::getline(std::cin, line)) {
        ++lineNumber;
        if (blank(line))
            continue;
        // Declared inside the loop: the step's yaw and pitch point into parsed, and they are used
        // by apply in this same pass.
        json parsed;
        Step step;
        std::string fault;
        if (!readStep(line, parsed, step, fault)) {
            std::fprintf(stderr, "arena-sim: line %ld: %s\n", lineNumber, fault.c_str());
            return 2;
        }
        apply(game, step);
        // Reset after every step, so the final print below runs unless --trace has already printed
        // this step's state.
        printed = false;
        if (trace) {
            if (!print(game))
                return 1;
            printed = true;
        }
    }
    if (!printed && !print(game))
        return 1;
    return 0;
}
