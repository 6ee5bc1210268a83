#pragma once

// The arena every room plays in: the official layout (default parameters, seed 20260910) as the
// welcome carries it, the collision world built from it once, and the team spawn points.

#include "game/world.h"

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace arena::server {

constexpr int kAlpha = 0;
constexpr int kBravo = 1;
constexpr int kSpawnSlots = 8;
constexpr double kEyeHeight = 1.65;

struct Arena {
    nlohmann::json layout;                                    // sent in every welcome
    std::string layoutText;                                   // the same, written once
    play::World world;                                        // built once, shared by its rooms
    std::array<std::array<play::Vec, kSpawnSlots>, 2> spawns; // per team, eye positions
    std::array<double, 2> spawnYaw{};                         // each team faces the other end
};

// Builds the arena of a layout document; throws std::runtime_error when the layout is unusable.
std::shared_ptr<const Arena> makeArena(nlohmann::json layout);

// The official arena, generated once.
std::shared_ptr<const Arena> officialArena();

} // namespace arena::server
