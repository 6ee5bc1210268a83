#include "rooms/official_arena.h"

#include "game/arena_setup.h"
#include "generator/layout.h"

#include <numbers>
#include <stdexcept>

namespace arena::server {
namespace {

// Spawn slots stand on the team's rubber inset (6 m wide, 1.8 m from the end wall): four abreast,
// 1.5 m apart so bodies never overlap, a second row one metre further in.
constexpr double kInsetDistance = 1.8;
constexpr double kSlotSpacing = 1.5;
constexpr double kRowSpacing = 1.0;

} // namespace

std::shared_ptr<const Arena> makeArena(nlohmann::json layout) {
    auto arena = std::make_shared<Arena>();
    if (!layout.is_object())
        throw std::runtime_error("The layout is not a JSON object.");
    arena->world = play::buildWorld(layout);
    const double width = arena->world.width();
    const double depth = arena->world.depth();
    if (!(width > 4 && depth > 8))
        throw std::runtime_error("The layout's arena is too small for a team match.");
    for (int slot = 0; slot < kSpawnSlots; ++slot) {
        const double x = width / 2 + (slot % 4 - 1.5) * kSlotSpacing;
        const double in = kInsetDistance + (slot / 4) * kRowSpacing;
        arena->spawns[kAlpha][slot] = play::Vec{x, kEyeHeight, in};
        arena->spawns[kBravo][slot] = play::Vec{width - x, kEyeHeight, depth - in};
    }
    // Yaw 0 looks along -z, so Alpha (at z = 0) turns half a turn to face +z.
    arena->spawnYaw = {std::numbers::pi, 0.0};
    arena->layoutText = layout.dump();
    arena->layout = std::move(layout);
    return arena;
}

std::shared_ptr<const Arena> officialArena() {
    static const std::shared_ptr<const Arena> arena = [] {
        arena::Params params;
        params.seed = 20260910;
        return makeArena(nlohmann::json::parse(arena::build(params)));
    }();
    return arena;
}

} // namespace arena::server
