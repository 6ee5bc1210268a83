/*
 * Runs an online round inside a play view. The constructor hands the view an OnlineLink, whose
 * hooks send input to the client, report whether it is closed and build pause content. It also
 * replaces the client's onState and onError handlers. Each state message goes through applyState,
 * which first drops figures for players the state no longer keeps, then creates or moves remote
 * figures, then passes the local player's numbers to the HUD. After lost, every pause panel shows
 * the failure text.
 */
#include "editor/online_match.h"

#include "net/arena_network.h"
#include "net/online_state.h"
#include "playview/play_view.h"
#include "scenegraph/primitives.h"

#include <cmath>

namespace arena {
namespace {

// Narrows the network's double coordinates to the scene's floats.
Vec3 toScene(const play::Vec& v) {
    return {float(v.x), float(v.y), float(v.z)};
}

// Gives the geometry its material before wrapping it in a named node at offset, relative to the
// figure's origin.
NodePtr part(GeometryPtr geometry, std::uint32_t colour, double glow, const char* name, Vec3 offset) {
    geometry->setMaterial(surface(colour, glow));
    NodePtr node = Node::create(std::move(geometry));
    node->setName(name);
    node->setPosition(offset);
    return node;
}

} // namespace

// The origin is the head's centre. The body capsule sits 0.45 below it, and the visor sits at z
// −0.23, so it reaches past the 0.25 head radius.
NodePtr remotePlayerFigure(int team) {
    const online::FigureColours colours = online::figureColours(team);
    NodePtr figure = Node::create("Remote player");
    figure->addChild(part(capsule(0.3f, 1.25f), colours.body, 0, "Body", {0, -0.45f, 0}));
    figure->addChild(part(sphere(0.25f), colours.head, 0.2, "Head", {0, 0, 0}));
    figure->addChild(part(box(0.38f, 0.09f, 0.08f, 0.02f), colours.visor, 1.8, "Visor", {0, 0, -0.23f}));
    return figure;
}

OnlineMatch::OnlineMatch(ArenaPlayView& view, ArenaNetwork& network)
    : QObject(&view)
    , view_(&view)
    , network_(&network) {
    // Every hook holds only weak pointers. A hook that fires after the match or the client is gone
    // does nothing, or returns a neutral answer.
    const QPointer<OnlineMatch> self(this);
    const QPointer<ArenaNetwork> client(&network);
    OnlineLink link;
    link.sendInput = [client](const PlayInput& input) {
        if (client)
            client->send(online::inputMessage(input.forward, input.side, input.yaw, input.pitch, input.sprint,
                                              input.fire));
    };
    // A destroyed client counts as closed.
    link.closed = [client] { return !client || client->closed(); };
    // If the match is gone, the view gets default pause content.
    link.pause = [self] { return self ? self->pauseContent() : play::PauseContent(); };
    link.close = [client] {
        if (client)
            client->close();
    };
    view.setOnline(std::move(link));
    // These assignments overwrite any handlers the client already had, so from here on, errors
    // reach this match's pause panel.
    network.onState = [self](const nlohmann::json& state) {
        if (self)
            self->applyState(state);
    };
    network.onError = [self](const QString& text) {
        if (self)
            self->lost(text);
    };
}

play::PauseContent OnlineMatch::pauseContent() const {
    // Once lost, any later pause (a focus change) still tells why the match is over.
    const bool closed = !network_ || network_->closed();
    // The failure text wins over the ordinary room pause text for the rest of the match.
    if (!failure_.isEmpty())
        return {online::disconnectedTitle(), failure_, online::resumeTitle(), !closed};
    return {online::pauseTitle(), online::pauseText(network_ ? network_->room() : QString()),
            online::resumeTitle(), !closed};
}

void OnlineMatch::lost(const QString& text) {
    failure_ = text;
    if (view_)
        view_->showPause();
}

void OnlineMatch::applyState(const nlohmann::json& state) {
    ArenaPlayView* view = view_;
    if (!view || !network_)
        return;
    // Parses the raw message against the client's own id and room, so the local player can be told
    // apart from remotes.
    const online::StateView s = online::readState(state, network_->playerID(), network_->room());

    // Gone players first, so the figures never exceed the cap, not even for a moment.
    for (auto it = players_.begin(); it != players_.end();) {
        if (s.keeps(it->first)) {
            ++it;
            continue;
        }
        it->second->removeFromParent();
        it = players_.erase(it);
    }
    for (const online::RemoteEntry& remote : s.remotes) {
        // operator[] inserts an empty pointer for an unseen id; that is the cue to build and add
        // its figure.
        NodePtr& figure = players_[remote.id];
        if (!figure) {
            figure = remotePlayerFigure(remote.team);
            view->addToRound(figure);
        }
        figure->setPosition(toScene(remote.position));
        figure->setEulerAngles({0, float(remote.yaw), 0});
        figure->setHidden(remote.hidden);
        figure->setOpacity(float(remote.opacity));
    }

    OnlineState shown;
    const play::Game& round = view->round();
    if (s.local) {
        shown.player = OnlineState::Player{s.local->position, s.local->yaw,    s.local->health,
                                           s.local->tags,     s.local->banner, s.local->location};
        shown.numbers = online::numbersText(s, s.local->health, s.local->tags);
    } else {
        // Without a local entry in the state, the numbers come from the view's own round.
        shown.numbers = online::numbersText(s, round.health, round.tags);
    }
    shown.shots = s.shots;
    // The flash is only started here; when there is no hit, OnlineState's default value is left.
    if (s.ownHit)
        shown.hitFlash = online::kHitFlashSeconds;
    shown.mission = s.mission;
    view->showOnlineState(shown);
}

OnlineMatch* attachOnlineMatch(ArenaPlayView& view, ArenaNetwork& network) {
    // The match is parented to the view, which owns and deletes it.
    return new OnlineMatch(view, network);
}

} // namespace arena
