#pragma once

// How the editor lays a play view over its window: the content area's views are hidden, the
// play view covers the area (following its size) and shows the editor's own scene. Leaving
// play shows them again and deletes the view.

#include "scenegraph/scene.h"

#include <functional>
#include <nlohmann/json_fwd.hpp>

class QWidget;

namespace arena {

class ArenaNetwork;
class ArenaPlayView;

// Creates the view over `content`, hands it `network` for an online match (null for solo) and
// gives it an onExit that restores the content, deletes the view once control has left it and
// then calls `afterExit`; starts the round on `layout`, paused on its briefing.
ArenaPlayView* showPlayView(QWidget* content, ScenePtr scene, const nlohmann::json& layout,
                            ArenaNetwork* network, std::function<void()> afterExit);

} // namespace arena
