// The simulation's per-frame cost: update plus a trigger pull, and line of sight alone, on the
// largest layout (80 x 60 m, density 1) and the default one.
#include "game/arena_setup.h"
#include "game/game.h"
#include "generator/layout.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

using namespace arena::play;

namespace {

const arena::Params largest{20260910, 80, 60, 1, 0.35};
const arena::Params standard{};

Game arenaOf(const arena::Params& params) {
    Game game;
    game.world = buildWorld(nlohmann::json::parse(arena::build(params)));
    game.restart();
    game.events.reserve(64);
    return game;
}

// One frame of play with every drone alive and due to fire, then one shot. The round is put
// back after each frame, so it never ends and no drone stays tagged. With `crowd` the five
// drones hover around the player, so each of them checks its line of sight; with `sprint` the
// frame is the longest step, a tenth of a second at sprint speed.
void updateAndFire(benchmark::State& state, const arena::Params& params, bool crowd, bool sprint) {
    Game game = arenaOf(params);
    if (crowd)
        for (std::size_t i = 0; i < game.bots.size(); ++i)
            game.bots[i].homeX = game.player.x - 4 + 2.0 * i;
    game.player.z = game.world.depth() * 0.5 + 6;
    const Vec start = game.player;
    const double dt = sprint ? 0.1 : 1.0 / 60;
    for (auto _ : state) {
        for (Bot& bot : game.bots) {
            bot.alive = true;
            bot.fireTimer = 0;
        }
        game.player = start;
        game.health = 100;
        game.remaining = 180;
        game.tags = 0;
        game.state = 0;
        game.weaponCooldown = 0;
        game.events.clear();
        game.update(dt, 1, 0.3, sprint);
        benchmark::DoNotOptimize(game.fire());
    }
}

std::vector<std::pair<Vec, Vec>> rays(const Game& game) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> x(0.8, game.world.width() - 0.8), z(0.8, game.world.depth() - 0.8);
    std::uniform_real_distribution<double> yaw(-3.1416, 3.1416), pitch(-0.3, 0.3);
    std::vector<std::pair<Vec, Vec>> list;
    for (int i = 0; i < 1024; ++i)
        list.push_back({{x(random), 1.65, z(random)}, viewDirection(yaw(random), pitch(random))});
    return list;
}

void lineOfSight(benchmark::State& state, const arena::Params& params, bool indexed) {
    const Game game = arenaOf(params);
    const World world(game.world.width(), game.world.depth(), game.world.boxes(),
                      indexed ? World::Lookup::Index : World::Lookup::Scan);
    const auto list = rays(game);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [origin, direction] = list[i++ & 1023];
        benchmark::DoNotOptimize(world.obstruction(origin, direction));
    }
    state.counters["boxes"] = static_cast<double>(world.boxes().size());
}

BENCHMARK_CAPTURE(updateAndFire, largest, largest, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(updateAndFire, largest_all_drones_in_range_sprint, largest, true, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(updateAndFire, default, standard, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(updateAndFire, default_all_drones_in_range_sprint, standard, true, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lineOfSight, largest, largest, true);
BENCHMARK_CAPTURE(lineOfSight, largest_scan, largest, false);
BENCHMARK_CAPTURE(lineOfSight, default, standard, true);
BENCHMARK_CAPTURE(lineOfSight, default_scan, standard, false);

} // namespace
