// The room dialog and its answers in a running editor, against a scripted room server.

#include "editor/multiplayer_dialog.h"
#include "editor/online_match.h"
#include "editor_fixture.h"
#include "generator/layout.h"
#include "generator/layout_document.h"
#include "net/arena_network.h"
#include "playview/play_view.h"
#include "scenegraph/node.h"
#include "tests/net/scripted_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QTimer>

namespace arena::test {
namespace {

// Sixty-second bound, in milliseconds, given to waitFor wherever a step waits for the play view to
// be built or for a server state to show up in it.
constexpr int kSlow = 60000;

// Each test gets its own scripted room server and an endpoint override that points the editor at
// that server's URL. The saved player name is also cleared, so the dialog opens with its default
// name.
class MultiplayerTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        // Clearing the stored name is what lets the first test expect "Player". Without it, a name
        // remembered by an earlier test, such as the space-padded one in the Create test, would
        // fill the field.
        QSettings(QStringLiteral("Orvex"), QStringLiteral("Orvex Ruvir"))
            .remove(QStringLiteral("playerName"));
        // The server comes first because the override is built from its URL. Members are destroyed
        // in reverse order, so the override goes away before the server it points at.
        server = std::make_unique<ScriptedServer>();
        endpoint = std::make_unique<EndpointOverride>(server->url());
    }

    // Presses "Multiplayer", fills the sheet and answers it.
    void answer(RoomChoice choice, const QString& name, const QString& code) {
        // ASSERT_NE inside this void helper returns only from the helper. The calling test carries
        // on, so callers judge the outcome by network(), the status line or the server's received
        // messages.
        app->multiplayer();
        MultiplayerDialog* dialog = app->controls().window->findChild<MultiplayerDialog*>();
        ASSERT_NE(dialog, nullptr);
        dialog->nameField()->setText(name);
        dialog->codeField()->setText(code);
        // The click's slots and any queued work run during processEvents, so the caller can check
        // the status line and network() right away.
        dialog->button(choice)->click();
        QApplication::processEvents();
    }

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<EndpointOverride> endpoint;
};

TEST_F(MultiplayerTest, SheetShowsTheRoomChoicesAndTheRememberedName) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    editor.multiplayer();
    auto* dialog = ui.window->findChild<MultiplayerDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    QStringList texts;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_EQ(texts, QStringList({QStringLiteral("ORVEX ARENA / ONLINE"),
                                  QStringLiteral("Create a room and share its code, or join a friend.\n"
                                                 "8 players · Alpha vs Bravo · 20 tags or 3 minutes\n"
                                                 "Official arena: 1,000 m² · Seed 20260910")}));
    const QPushButton* create = dialog->button(RoomChoice::Create);
    const QPushButton* join = dialog->button(RoomChoice::Join);
    const QPushButton* cancel = dialog->button(RoomChoice::Cancel);
    EXPECT_EQ(create->text(), QStringLiteral("Create room"));
    EXPECT_EQ(join->text(), QStringLiteral("Join room"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    EXPECT_LT(create->x(), join->x());
    EXPECT_LT(join->x(), cancel->x());
    EXPECT_TRUE(create->isDefault());

    QLineEdit* name = dialog->nameField();
    QLineEdit* code = dialog->codeField();
    EXPECT_EQ(name->text(), QStringLiteral("Player"));
    EXPECT_EQ(name->placeholderText(), QStringLiteral("Player name"));
    EXPECT_EQ(code->text(), QString());
    EXPECT_EQ(code->placeholderText(), QStringLiteral("Six-character room code (joining only)"));
    // The fields share an area 85 pixels high. The notes below turn each top-left y into a y from
    // the bottom: 85 − 12 − 28 = 45 and 85 − 52 − 28 = 5.
    EXPECT_EQ(name->parentWidget()->size(), QSize(340, 85));
    EXPECT_EQ(name->geometry(), QRect(0, 12, 340, 28)); // y 45 from the bottom of the area
    EXPECT_EQ(code->geometry(), QRect(0, 52, 340, 28)); // y 5 from the bottom

    // The status is taken before Cancel so the test can show that cancelling leaves it as it was,
    // makes no client and sends nothing to the server.
    const QString status = ui.status->text();
    dialog->button(RoomChoice::Cancel)->click();
    QApplication::processEvents();
    EXPECT_EQ(editor.network(), nullptr);
    EXPECT_EQ(ui.status->text(), status);
    EXPECT_TRUE(server->received.empty());
}

// Length is counted on the text as typed, with no trimming. Five, seven and zero characters are
// all refused locally with no client made. " ab c!" counts as six, spaces included, and goes out
// unchanged in the join message's "room" field.
TEST_F(MultiplayerTest, JoinNeedsExactlySixCharactersAsTyped) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    for (const QString& code : {QStringLiteral("ABC23"), QStringLiteral("ABC2345"), QStringLiteral("")}) {
        answer(RoomChoice::Join, QStringLiteral("Ana"), code);
        EXPECT_EQ(ui.status->text(), QStringLiteral("Enter a six-character room code."))
            << code.toStdString();
        EXPECT_EQ(editor.network(), nullptr);
    }
    // Six characters of anything go to the server as typed; it decides.
    answer(RoomChoice::Join, QStringLiteral("Ana"), QStringLiteral(" ab c!"));
    ASSERT_NE(editor.network(), nullptr);
    // The join message only reaches the server after the socket connects, so the test polls rather
    // than reading received at once.
    ASSERT_TRUE(waitFor([&] { return !server->received.empty(); }));
    EXPECT_EQ(server->received[0]["room"], " ab c!");
}

// The server answers the join with an error. While the attempt is pending a client exists and a
// second Multiplayer press opens no dialog. The error drops the client and its message becomes the
// status line. The untrimmed name is remembered and fills the next dialog.
TEST_F(MultiplayerTest, CreateConnectsRemembersTheNameAndReportsRefusals) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    // onMessage answers every incoming message. Here the join is the only one the client sends
    // before the error ends the attempt.
    server->onMessage = [](QWebSocket& socket, const nlohmann::json&) {
        socket.sendTextMessage(QStringLiteral(R"({"op":"error","message":"Server is full."})"));
    };
    answer(RoomChoice::Create, QStringLiteral("  Zoë "), QStringLiteral("IGNORED"));
    ASSERT_NE(editor.network(), nullptr);
    EXPECT_EQ(ui.status->text(), QStringLiteral("Connecting to Orvex Ruvir…"));

    // A pending attempt: "Multiplayer" does nothing.
    editor.multiplayer();
    QApplication::processEvents();
    // The first dialog is gone once answered, and the pending attempt keeps a new one from being
    // opened, so none is found.
    EXPECT_EQ(ui.window->findChildren<MultiplayerDialog*>().size(), 0);

    ASSERT_TRUE(waitFor([&] { return editor.network() == nullptr; }));
    ASSERT_EQ(server->received.size(), 1u);
    // For Create the code field is not used: "room" is sent empty even though "IGNORED" was typed.
    // The name is sent with its spaces kept, under protocol 1.
    EXPECT_EQ(server->received[0],
              nlohmann::json({{"op", "join"}, {"protocol", 1}, {"name", "  Zoë "}, {"room", ""}}));
    EXPECT_EQ(ui.status->text(), QStringLiteral("Server is full."));

    editor.multiplayer();
    auto* again = ui.window->findChild<MultiplayerDialog*>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->nameField()->text(), QStringLiteral("  Zoë "));
    again->reject(); // Escape
    QApplication::processEvents();
    EXPECT_EQ(editor.network(), nullptr);
}

// A pending online attempt blocks a solo round. The welcome then starts the online round with that
// same client. Exiting it detaches the client from the editor at once and deletes it later. A
// following solo round runs with no client.
TEST_F(MultiplayerTest, PlayWaitsForAPendingConnectionAndNoClientOutlivesIt) {
    ArenaApp& editor = start();
    answer(RoomChoice::Create, QStringLiteral("Ana"), QString());
    ASSERT_TRUE(waitFor([&] { return server->received.size() == 1; }));
    // QPointer tracks the client object itself, so the test can see it deleted and not just
    // removed from the editor.
    const QPointer<const ArenaNetwork> pending = editor.network();
    ASSERT_NE(pending, nullptr);

    // Pressing play while the welcome is on its way starts no solo round.
    editor.startPlay();
    EXPECT_EQ(editor.playView(), nullptr);
    EXPECT_EQ(editor.network(), pending);

    // The welcome then starts the online round with that client, and ending it frees the client.
    const nlohmann::json welcome = {
        {"op", "welcome"},
        {"id", "me"},
        {"room", "ABC234"},
        {"layout", nlohmann::json::parse(writeLayoutDocument(Params{}, kit(), {}))}};
    // peer() is the server's socket to this client. The test sends the welcome directly because no
    // onMessage reply is set in this test.
    server->peer()->sendTextMessage(QString::fromStdString(welcome.dump()));
    ASSERT_TRUE(waitFor([&] { return editor.playView() != nullptr; }, kSlow));
    ArenaPlayView* view = editor.playView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isOnline());
    EXPECT_EQ(editor.network(), pending);
    view->setRendersContinuously(false);
    view->exit();
    // network() is cleared at the moment of exit, but the object is deleted later, which is why
    // the next line waits for the QPointer to become null.
    EXPECT_EQ(editor.network(), nullptr);
    ASSERT_TRUE(waitFor([&] { return pending.isNull(); }));

    // A solo round after it has no client at all.
    editor.startPlay();
    view = editor.playView();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isOnline());
    view->exit();
    EXPECT_EQ(editor.playView(), nullptr);
}

// Three welcomes in turn. The first has a layout with only a schema version and no props. The
// second has no layout. The third carries a full generated layout. The first two are refused with
// "Invalid server response" and leave the original layout. The last, put last so the refusals
// compare against the untouched original, replaces the layout and keeps the client.
TEST_F(MultiplayerTest, WelcomeInstallsTheServersLayoutOnlyWhenItIsUsable) {
    ArenaApp& editor = start();
    const ArenaApp::Controls ui = editor.controls();
    const nlohmann::json original = editor.layout();
    const nlohmann::json served = nlohmann::json::parse(writeLayoutDocument(Params{}, kit(), {}));
    const nlohmann::json welcomes[] = {
        {{"op", "welcome"}, {"id", "p1"}, {"room", "ABC234"}, {"layout", {{"schema_version", 9}}}},
        {{"op", "welcome"}, {"id", "p1"}, {"room", "ABC234"}},
        {{"op", "welcome"}, {"id", "p1"}, {"room", "ABC234"}, {"layout", served}},
    };
    for (const nlohmann::json& welcome : welcomes) {
        SCOPED_TRACE(welcome.dump().substr(0, 80));
        // The lambda captures the loop variable by reference, which stays valid through each
        // iteration. It is replaced on every pass.
        server->onMessage = [&](QWebSocket& socket, const nlohmann::json&) {
            socket.sendTextMessage(QString::fromStdString(welcome.dump()));
        };
        answer(RoomChoice::Create, QStringLiteral("Ana"), QString());
        // A welcome counts as usable here only if it has a layout and that layout has a "props"
        // key. The schema-version-only layout fails this check.
        const bool usable = welcome.contains("layout") && welcome["layout"].contains("props");
        if (usable) {
            ASSERT_TRUE(waitFor([&] { return editor.layout() == served; }));
            ASSERT_NE(editor.network(), nullptr); // kept for the play view
            EXPECT_EQ(editor.network()->room(), QStringLiteral("ABC234"));
        } else {
            ASSERT_TRUE(waitFor([&] { return editor.network() == nullptr; }));
            EXPECT_EQ(ui.status->text(), QStringLiteral("Invalid server response"));
            EXPECT_EQ(editor.layout(), original);
        }
    }
}

// The nodes of one name in the play view's branch of the scene.
std::vector<NodePtr> playNodes(const ArenaPlayView& view, const std::string& name) {
    std::vector<NodePtr> found;
    for (const NodePtr& child : view.scene()->rootNode()->childNamed("Play")->children())
        if (child->name() == name)
            found.push_back(child);
    return found;
}

std::vector<NodePtr> figures(const ArenaPlayView& view) {
    return playNodes(view, "Remote player");
}

// One player entry of a state message with a fixed position and 2 tags. A respawn of 2.2 is why a
// local player at health 0 sees "RESPAWNING IN 3", rounded up.
nlohmann::json entry(const nlohmann::json& id, int team, int health, double yaw, double protection = 0) {
    return {{"id", id},  {"position", {10, 1.6, 5}}, {"yaw", yaw},   {"health", health},
            {"tags", 2}, {"respawn", 2.2},           {"team", team}, {"protection", protection}};
}

TEST_F(MultiplayerTest, OnlineMatchMirrorsStatesAndEndsDisconnected) {
    ArenaApp& editor = start();
    const nlohmann::json welcome = {
        {"op", "welcome"},
        {"id", "me"},
        {"room", "ABC234"},
        {"layout", nlohmann::json::parse(writeLayoutDocument(Params{}, kit(), {}))}};
    // Only the join is answered. The input messages sent later get no reply, so the states below
    // arrive only when the test pushes them.
    server->onMessage = [&](QWebSocket& socket, const nlohmann::json& message) {
        if (message.value("op", "") == "join")
            socket.sendTextMessage(QString::fromStdString(welcome.dump()));
    };
    answer(RoomChoice::Create, QStringLiteral("Ana"), QString());
    ASSERT_TRUE(waitFor([&] { return editor.playView() != nullptr; }, kSlow));
    ArenaPlayView* view = editor.playView();
    ASSERT_NE(view, nullptr);
    // Software rendering of the hall under Xvfb can take a while per frame, so the test steps the
    // frames itself and every wait is generous.
    view->stopFrameTimer();
    EXPECT_TRUE(view->isOnline());
    const ArenaPlayView::Shown briefing = view->shown();
    EXPECT_FALSE(briefing.restartable);
    // The five patrol drones stay in the scene but are hidden in an online round.
    const std::vector<NodePtr> drones = playNodes(*view, "Patrol drone");
    EXPECT_EQ(drones.size(), 5u);
    for (const NodePtr& drone : drones)
        EXPECT_TRUE(drone->isHidden());
    EXPECT_EQ(briefing.pause.title, QStringLiteral("LASER TAG / MULTIPLAYER"));
    EXPECT_TRUE(
        briefing.pause.text.startsWith(QStringLiteral("Room ABC234 — share this code with friends.")));
    EXPECT_EQ(briefing.pause.button, QStringLiteral("Enter / resume match"));
    EXPECT_TRUE(briefing.pause.resumable);

    // Paused, the view still sends its input, without movement or fire.
    ASSERT_TRUE(waitFor(
        [&] {
            view->tick();
            return server->received.size() >= 3;
        },
        kSlow));
    EXPECT_EQ(server->received[1]["op"], "input");
    EXPECT_EQ(server->received[1]["forward"], 0);
    EXPECT_EQ(server->received[1]["fire"], false);

    // "me" is on team 1 with health 0, giving the Bravo team label and the respawn banner. "a" is
    // alive with protection 0.5, and "b" is down. remaining 125 shows as 02:05, that is 2 × 60 +
    // 5. scores {3, 1} read as Alpha 3 : 1 Bravo, and the player count is 3.
    const nlohmann::json first = {
        {"op", "state"},
        {"players", {entry("me", 1, 0, 0.75), entry("a", 0, 100, 0, 0.5), entry("b", 1, 0, 0)}},
        {"events", {{{"from", {1, 1.6, 1}}, {"to", {10, 1.6, 5}}, {"hit", true}, {"shooter", "me"}}}},
        {"remaining", 125},
        {"intermission", 0},
        {"scores", {3, 1}}};
    server->peer()->sendTextMessage(QString::fromStdString(first.dump()));
    ASSERT_TRUE(waitFor([&] { return view->shown().numbers.endsWith(QStringLiteral("02:05")); }, kSlow));
    const ArenaPlayView::Shown hud = view->shown();
    EXPECT_EQ(hud.numbers, QStringLiteral("ALPHA 3 : 1 BRAVO    SHIELD 000    TAGS 2    02:05"));
    EXPECT_EQ(hud.banner, QStringLiteral("RESPAWNING IN 3"));
    EXPECT_EQ(hud.location, QStringLiteral("ROOM ABC234  /  BRAVO TEAM  /  3 PLAYERS"));
    EXPECT_EQ(hud.mission, QStringLiteral("TEAM LASER TAG / FIRST TO 20"));
    // The first state sets the local view's yaw from the player's entry. Later states leave it
    // alone, as the check after the next state shows.
    EXPECT_DOUBLE_EQ(view->round().yaw, 0.75);
    view->tick();
    EXPECT_EQ(view->shown().crosshair, QStringLiteral("×")) << "the hit marker of the own hit";
    auto shown = figures(*view);
    // One figure for each other player, in the state's order. The first, alive with protection, is
    // drawn at 0.45 opacity. The second, at health 0, is hidden.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FLOAT_EQ(shown[0]->opacity(), 0.45f);
    EXPECT_FALSE(shown[0]->isHidden());
    EXPECT_TRUE(shown[1]->isHidden());

    // Later states move the player but never turn the view; the ones who left lose their figure.
    nlohmann::json crowd = {{"op", "state"}, {"players", {entry("me", 1, 100, 2.0)}}, {"remaining", 0}};
    server->peer()->sendTextMessage(QString::fromStdString(crowd.dump()));
    ASSERT_TRUE(waitFor([&] { return figures(*view).empty(); }, kSlow));
    EXPECT_DOUBLE_EQ(view->round().yaw, 0.75);
    EXPECT_EQ(view->shown().mission, QStringLiteral("WAITING FOR A FRIEND — SHARE YOUR ROOM CODE"));
    EXPECT_EQ(view->shown().banner, QString());
    // 200 more players with numeric ids, alternating teams. Only 64 of them get a figure.
    for (int i = 0; i < 200; ++i)
        crowd["players"].push_back(entry(i, i % 2, 100, 0));
    server->peer()->sendTextMessage(QString::fromStdString(crowd.dump()));
    ASSERT_TRUE(waitFor([&] { return !figures(*view).empty(); }, kSlow));
    EXPECT_EQ(figures(*view).size(), 64u);

    // The server goes away: the panel says so, for good, and nothing more is sent.
    server->peer()->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Server shutting down"));
    ASSERT_TRUE(waitFor([&] { return view->shown().pause.title == QStringLiteral("DISCONNECTED"); }, kSlow));
    EXPECT_EQ(view->shown().pause.text, QStringLiteral("Connection lost: Server shutting down"));
    EXPECT_FALSE(view->shown().pause.resumable);
    // Neither showPause nor resume leaves the disconnected state: the title stays and the view
    // stays paused.
    view->showPause();
    EXPECT_EQ(view->shown().pause.title, QStringLiteral("DISCONNECTED"));
    view->resume();
    EXPECT_TRUE(view->isPaused());

    view->exit();
    // The view is removed from the editor asynchronously, so the test waits before checking that
    // no client remains.
    ASSERT_TRUE(waitFor([&] { return editor.playView() == nullptr; }, kSlow));
    EXPECT_EQ(editor.network(), nullptr);
}

} // namespace
} // namespace arena::test
