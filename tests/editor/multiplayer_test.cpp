// The room dialog and its answers in a running editor, against a scripted room server.

#include "editor/multiplayer_dialog.h"
#include "editor_fixture.h"
#include "generator/layout.h"
#include "generator/layout_document.h"
#include "net/arena_network.h"
#include "tests/net/scripted_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QSettings>

namespace arena::test {
namespace {

class MultiplayerTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        QSettings(QStringLiteral("Orvex"), QStringLiteral("Orvex Ruvir"))
            .remove(QStringLiteral("playerName"));
        server = std::make_unique<ScriptedServer>();
        endpoint = std::make_unique<EndpointOverride>(server->url());
    }

    // Presses "Multiplayer", fills the sheet and answers it.
    void answer(RoomChoice choice, const QString& name, const QString& code) {
        app->multiplayer();
        MultiplayerDialog* dialog = app->window->findChild<MultiplayerDialog*>();
        ASSERT_NE(dialog, nullptr);
        dialog->nameField()->setText(name);
        dialog->codeField()->setText(code);
        dialog->button(choice)->click();
        QApplication::processEvents();
    }

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<EndpointOverride> endpoint;
};

TEST_F(MultiplayerTest, SheetShowsTheRoomChoicesAndTheRememberedName) {
    ArenaApp& editor = start();
    editor.multiplayer();
    auto* dialog = editor.window->findChild<MultiplayerDialog*>();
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
    EXPECT_EQ(name->parentWidget()->size(), QSize(340, 85));
    EXPECT_EQ(name->geometry(), QRect(0, 12, 340, 28)); // y 45 from the bottom of the area
    EXPECT_EQ(code->geometry(), QRect(0, 52, 340, 28)); // y 5 from the bottom

    const QString status = editor.status->text();
    dialog->button(RoomChoice::Cancel)->click();
    QApplication::processEvents();
    EXPECT_EQ(editor.network, nullptr);
    EXPECT_EQ(editor.status->text(), status);
    EXPECT_TRUE(server->received.empty());
}

TEST_F(MultiplayerTest, JoinNeedsExactlySixCharactersAsTyped) {
    ArenaApp& editor = start();
    for (const QString& code : {QStringLiteral("ABC23"), QStringLiteral("ABC2345"), QStringLiteral("")}) {
        answer(RoomChoice::Join, QStringLiteral("Ana"), code);
        EXPECT_EQ(editor.status->text(), QStringLiteral("Enter a six-character room code."))
            << code.toStdString();
        EXPECT_EQ(editor.network, nullptr);
    }
    // Six characters of anything go to the server as typed; it decides.
    answer(RoomChoice::Join, QStringLiteral("Ana"), QStringLiteral(" ab c!"));
    ASSERT_NE(editor.network, nullptr);
    ASSERT_TRUE(waitFor([&] { return !server->received.empty(); }));
    EXPECT_EQ(server->received[0]["room"], " ab c!");
}

TEST_F(MultiplayerTest, CreateConnectsRemembersTheNameAndReportsRefusals) {
    ArenaApp& editor = start();
    server->onMessage = [](QWebSocket& socket, const nlohmann::json&) {
        socket.sendTextMessage(QStringLiteral(R"({"op":"error","message":"Server is full."})"));
    };
    answer(RoomChoice::Create, QStringLiteral("  Zoë "), QStringLiteral("IGNORED"));
    ASSERT_NE(editor.network, nullptr);
    EXPECT_EQ(editor.status->text(), QStringLiteral("Connecting to Orvex Ruvir…"));

    // A pending attempt: "Multiplayer" does nothing.
    editor.multiplayer();
    QApplication::processEvents();
    EXPECT_EQ(editor.window->findChildren<MultiplayerDialog*>().size(), 0);

    ASSERT_TRUE(waitFor([&] { return editor.network == nullptr; }));
    ASSERT_EQ(server->received.size(), 1u);
    EXPECT_EQ(server->received[0],
              nlohmann::json({{"op", "join"}, {"protocol", 1}, {"name", "  Zoë "}, {"room", ""}}));
    EXPECT_EQ(editor.status->text(), QStringLiteral("Server is full."));

    editor.multiplayer();
    auto* again = editor.window->findChild<MultiplayerDialog*>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->nameField()->text(), QStringLiteral("  Zoë "));
    again->reject(); // Escape
    QApplication::processEvents();
    EXPECT_EQ(editor.network, nullptr);
}

TEST_F(MultiplayerTest, WelcomeInstallsTheServersLayoutOnlyWhenItIsUsable) {
    ArenaApp& editor = start();
    const nlohmann::json original = editor.layout;
    const nlohmann::json served = nlohmann::json::parse(writeLayoutDocument(Params{}, kit(), {}));
    const nlohmann::json welcomes[] = {
        {{"op", "welcome"}, {"id", "p1"}, {"room", "ABC234"}, {"layout", {{"schema_version", 9}}}},
        {{"op", "welcome"}, {"id", "p1"}, {"room", "ABC234"}},
        {{"op", "welcome"}, {"id", "p1"}, {"room", "ABC234"}, {"layout", served}},
    };
    for (const nlohmann::json& welcome : welcomes) {
        SCOPED_TRACE(welcome.dump().substr(0, 80));
        server->onMessage = [&](QWebSocket& socket, const nlohmann::json&) {
            socket.sendTextMessage(QString::fromStdString(welcome.dump()));
        };
        answer(RoomChoice::Create, QStringLiteral("Ana"), QString());
        const bool usable = welcome.contains("layout") && welcome["layout"].contains("props");
        if (usable) {
            ASSERT_TRUE(waitFor([&] { return editor.layout == served; }));
            ASSERT_NE(editor.network, nullptr); // kept for the play view
            EXPECT_EQ(editor.network->room(), QStringLiteral("ABC234"));
        } else {
            ASSERT_TRUE(waitFor([&] { return editor.network == nullptr; }));
            EXPECT_EQ(editor.status->text(), QStringLiteral("Invalid server response"));
            EXPECT_EQ(editor.layout, original);
        }
    }
}

} // namespace
} // namespace arena::test
