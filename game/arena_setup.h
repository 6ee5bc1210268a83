#pragma once

#include "game/world.h"

#include <cstddef>
#include <nlohmann/json_fwd.hpp>

namespace arena::play {

// The world of a parsed layout document: its width and depth, one box per part of every prop (a
// rotated part collides as the axis-aligned box around it), then the four perimeter walls.
// The document is read leniently, like every consumer reads it: a missing or mistyped number is
// 0, a missing list is empty, a prop whose type names no asset adds no box. Never throws.
// `complete` (when given) turns false when the document asks for more than maxPropBoxes boxes:
// the rest are left out, so that a small hostile document cannot multiply its props by its
// parts into exhausted memory.
World buildWorld(const nlohmann::json& layout, bool* complete = nullptr);

// Some twenty times what the largest generated layout has.
inline constexpr std::size_t maxPropBoxes = 1 << 16;

} // namespace arena::play
