// The editor's play button: the play view laid over the window on the editor's own scene.
#include "editor/arena_app.h"
#include "editor/start_play.h"
#include "playview/play_view.h"
#include "render/scene_view.h"

#include <QMainWindow>

namespace arena {

void ArenaApp::startPlay() {
    if (!playView && !network)
        commitSliderSteps();
    // While a room connection is pending its welcome will start the online round: a solo round
    // now would have its layout swapped under it.
    if (playView || network || layout.is_null() || !view || !view->scene())
        return;
    // A solo round; the online match hands its room client to the play view itself.
    playView = showPlayView(window->centralWidget(), view->scene(), layout, nullptr, [this] {
        playView = nullptr;
        view->setFocus(Qt::OtherFocusReason);
    });
}

void ArenaApp::endForQuit() {
    // Every layout is already saved; only a round in play has anything to end.
    if (auto* play = qobject_cast<ArenaPlayView*>(playView))
        play->stop();
}

} // namespace arena
