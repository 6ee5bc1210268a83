// Sets up a round from any JSON document and checks that the obstacle index answers every
// collision and line-of-sight probe exactly as scanning every box does, for the odd boxes a
// hostile document makes (inverted, huge, overflowing into infinities).
#include "game/arena_setup.h"
#include "game/game.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

using namespace arena::play;

namespace {

bool same(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

double extent(double size) {
    return std::isfinite(size) ? std::clamp(size, 0.0, 200.0) : 100.0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json layout = nlohmann::json::parse(data, data + size, nullptr, false);
    if (layout.is_discarded())
        return 0;
    Game indexed;
    indexed.world = buildWorld(layout);
    indexed.restart();
    Game scanned = indexed;
    scanned.world =
        World(indexed.world.width(), indexed.world.depth(), indexed.world.boxes(), World::Lookup::Scan);

    const double w = extent(indexed.world.width()), d = extent(indexed.world.depth());
    for (int i = 0; i <= 4; ++i) {
        for (int j = 0; j <= 4; ++j) {
            const Vec at{-2 + (w + 4) * i / 4, 1.65, -2 + (d + 4) * j / 4};
            if (indexed.world.bodyBlocked(at.x, at.z) != scanned.world.bodyBlocked(at.x, at.z))
                std::abort();
            for (int k = 0; k < 8; ++k) {
                const Vec direction = viewDirection(k * 0.785398, (k % 3 - 1) * 0.4);
                if (!same(indexed.world.obstruction(at, direction), scanned.world.obstruction(at, direction)))
                    std::abort();
            }
        }
    }
    for (int frame = 0; frame < 30; ++frame) {
        indexed.yaw = scanned.yaw = frame * 0.7;
        indexed.move(1, frame % 3 - 1.0, frame % 2 == 0, 0.1);
        scanned.move(1, frame % 3 - 1.0, frame % 2 == 0, 0.1);
        if (!same(indexed.player.x, scanned.player.x) || !same(indexed.player.z, scanned.player.z))
            std::abort();
        indexed.update(0.1, 0, 0, false);
        indexed.fire();
    }
    return 0;
}
