#pragma once

// The online match inside a play view: the room client's states mirrored into the scene and the
// HUD, the view's input handed to the client, the online pause panel and "DISCONNECTED".

#include <QObject>
#include <QPointer>
#include <map>
#include <nlohmann/json.hpp>

namespace arena {

class ArenaNetwork;
class ArenaPlayView;
class Node;
using NodePtr = std::shared_ptr<Node>;
namespace play {
struct PauseContent;
}

class OnlineMatch : public QObject {
    Q_OBJECT
public:
    // Lives as long as `view`, whose round it makes online; every hook holds the view and the
    // client weakly.
    OnlineMatch(ArenaPlayView& view, ArenaNetwork& network);

    // Mirrors one state message: local player, remote figures, beams, mission and numbers lines.
    void applyState(const nlohmann::json& state);
    // The connection failed: the pause panel says so and cannot be left for the match.
    void lost(const QString& text);

    // Remote figures by player id, at most online::kMaxFigures.
    const std::map<nlohmann::json, NodePtr>& players() const { return players_; }

private:
    play::PauseContent pauseContent() const;

    QPointer<ArenaPlayView> view_;
    QPointer<ArenaNetwork> network_;
    std::map<nlohmann::json, NodePtr> players_;
    QString failure_; // set once the connection is lost
};

// Hands `network` to `view`, before its round starts.
OnlineMatch* attachOnlineMatch(ArenaPlayView& view, ArenaNetwork& network);

// The group node of another player, in the colours of `team`.
NodePtr remotePlayerFigure(int team);

} // namespace arena
