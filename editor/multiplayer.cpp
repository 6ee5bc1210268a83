// The editor's side of the online match: the room dialog's answers and the connection up to the
// server's welcome, after which the play view takes the client over.

#include "editor/arena_app.h"
#include "editor/multiplayer_dialog.h"
#include "editor/start_play.h"
#include "generator/layout_document.h"
#include "net/arena_network.h"
#include "playview/play_view.h"
#include "render/scene_view.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>

namespace arena {
namespace {

// The round on the server's layout, with the room client handed to the play view.
void playOnline(ArenaApp& app, ArenaNetwork& client) {
    if (app.playView || app.layout.is_null() || !app.view || !app.view->scene())
        return;
    const QPointer<ArenaApp> self(&app);
    app.playView = showPlayView(app.window->centralWidget(), app.view->scene(), app.layout, &client, [self] {
        if (!self)
            return;
        self->playView = nullptr;
        self->closeNetwork();
        self->view->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace

void ArenaApp::multiplayer() {
    // One connection attempt at a time, and none while a round is shown.
    if (playView || network)
        return;
    commitSliderSteps();
    openMultiplayerDialog(window, this, [this](const RoomAnswer& answer) {
        const RoomRequest request = roomRequest(answer);
        if (request.kind == RoomRequest::Refuse)
            error(request.message);
        else if (request.kind == RoomRequest::Connect && !playView && !network)
            startOnline(request.name, request.room);
    });
}

void ArenaApp::startOnline(const QString& name, const QString& room) {
    rememberPlayerName(name);
    status->setText(QStringLiteral("Connecting to Orvex Ruvir…"));
    auto* client = new ArenaNetwork(this);
    network = client;
    const QPointer<ArenaApp> self(this);
    client->onError = [self, client](const QString& text) {
        if (!self)
            return;
        self->error(text);
        if (self->network == client)
            self->closeNetwork();
    };
    client->onWelcome = [self, client](const nlohmann::json& welcome) {
        if (!self || self->network != client)
            return;
        // The layout comes from the network: it gets the same checks as a layout file.
        const auto found = welcome.find("layout");
        const nlohmann::json layout = found != welcome.end() ? *found : nlohmann::json();
        if (!checkLayoutDocument(layout).empty()) {
            client->fail(QStringLiteral("Invalid server response"));
            return;
        }
        self->layout = layout;
        self->rebuild();
        // A second welcome during play only replaces the layout; the round keeps running.
        if (!self->playView)
            playOnline(*self, *client);
    };
    client->connectName(name, room);
}

void ArenaApp::closeNetwork() {
    if (!network)
        return;
    network->close();
    // Not deleted at once: this may run inside one of the client's own callbacks.
    network->deleteLater();
    network = nullptr;
}

} // namespace arena
