// The editor's side of the online match: the room dialog's answers and the connection up to the
// server's welcome, after which the play view takes the client over.

#include "editor/arena_app.h"
#include "editor/multiplayer_dialog.h"
#include "editor/start_play.h"
#include "generator/layout_document.h"
#include "net/arena_network.h"
#include "render/scene_view.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>

namespace arena {

void ArenaApp::playOnline(ArenaNetwork& client) {
    if (playView_ || layout_.is_null() || !view_ || !view_->scene())
        return;
    const QPointer<ArenaApp> self(this);
    playView_ = showPlayView(window_->centralWidget(), view_->scene(), layout_, &client, [self] {
        if (!self)
            return;
        self->playView_ = nullptr;
        self->closeNetwork();
        self->view_->setFocus(Qt::OtherFocusReason);
    });
}

void ArenaApp::multiplayer() {
    // One connection attempt at a time, and none while a round is shown.
    if (playView_ || network_)
        return;
    commitSliderSteps();
    openMultiplayerDialog(window_, this, [this](const RoomAnswer& answer) {
        const RoomRequest request = roomRequest(answer);
        if (request.kind == RoomRequest::Refuse)
            error(request.message);
        else if (request.kind == RoomRequest::Connect && !playView_ && !network_)
            startOnline(request.name, request.room);
    });
}

void ArenaApp::startOnline(const QString& name, const QString& room) {
    rememberPlayerName(name);
    status_->setText(QStringLiteral("Connecting to Orvex Ruvir…"));
    auto* client = new ArenaNetwork(this);
    network_ = client;
    const QPointer<ArenaApp> self(this);
    client->onError = [self, client](const QString& text) {
        if (!self)
            return;
        self->error(text);
        if (self->network_ == client)
            self->closeNetwork();
    };
    client->onWelcome = [self, client](const nlohmann::json& welcome) {
        if (!self || self->network_ != client)
            return;
        // The layout comes from the network: it gets the same checks as a layout file.
        const auto found = welcome.find("layout");
        const nlohmann::json layout = found != welcome.end() ? *found : nlohmann::json();
        if (!checkLayoutDocument(layout).empty()) {
            client->fail(QStringLiteral("Invalid server response"));
            return;
        }
        self->layout_ = layout;
        self->rebuild();
        // A second welcome during play only replaces the layout; the round keeps running.
        if (!self->playView_)
            self->playOnline(*client);
    };
    client->connectName(name, room);
}

void ArenaApp::closeNetwork() {
    if (!network_)
        return;
    network_->close();
    // Not deleted at once: this may run inside one of the client's own callbacks.
    network_->deleteLater();
    network_ = nullptr;
}

} // namespace arena
