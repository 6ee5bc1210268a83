// The editor's play button: the play view laid over the window on the editor's own scene.
#include "editor/arena_app.h"
#include "editor/start_play.h"
#include "playview/play_view.h"
#include "render/scene_view.h"

#include <QMainWindow>

namespace arena {

void ArenaApp::startPlay() {
    if (!playView_ && !network_)
        commitSliderSteps();
    // While a room connection is pending its welcome will start the online round: a solo round
    // now would have its layout swapped under it.
    if (playView_ || network_ || layout_.is_null() || !view_ || !view_->scene())
        return;
    // A solo round; the online match hands its room client to the play view itself.
    playView_ = showPlayView(window_->centralWidget(), view_->scene(), layout_, nullptr, [this] {
        playView_ = nullptr;
        view_->setFocus(Qt::OtherFocusReason);
    });
}

void ArenaApp::endForQuit() {
    // Every layout is already saved; only a round in play has anything to end.
    if (playView_)
        playView_->stop();
}

} // namespace arena
