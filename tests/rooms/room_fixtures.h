#pragma once

// Small arenas for the room server's tests: an empty 40 × 25 m hall, optionally with single boxes.

#include "rooms/official_arena.h"

#include <nlohmann/json.hpp>

namespace arena::server::test {

struct Box {
    double x, y, z;    // centre of the footprint on the floor (document frame: y is depth)
    double sx, sy, sz; // size
};

inline std::shared_ptr<const Arena> hall(std::initializer_list<Box> boxes = {}) {
    auto layout = nlohmann::json{{"schema_version", 2},
                                 {"parameters", {{"width", 40}, {"depth", 25}}},
                                 {"assets", nlohmann::json::array()},
                                 {"props", nlohmann::json::array()}};
    int n = 0;
    for (const Box& b : boxes) {
        const std::string type = "box" + std::to_string(n++);
        layout["assets"].push_back(
            {{"type", type}, {"parts", {{{"position", {0, 0, b.sz / 2}}, {"size", {b.sx, b.sy, b.sz}}}}}});
        layout["props"].push_back({{"type", type}, {"position", {b.x, b.y, 0}}, {"rotation", 0}});
    }
    return makeArena(layout);
}

} // namespace arena::server::test
