// Two editors in one process play online through the real room server: one creates a room, the
// other joins it with the code, and each sees the other as a figure in its play view.

#include "editor/arena_app.h"
#include "editor/multiplayer_dialog.h"
#include "net/arena_network.h"
#include "playview/play_view.h"
#include "room_server_process.h"
#include "scenegraph/node.h"
#include "scripted_server.h"
#include "tests/editor/editor_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace arena::test {
namespace {

// Software rendering under Xvfb makes every frame slow; the waits are generous.
constexpr int kSlow = 90000;

class EditorOnlineTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        // A slow frame can hold the event loop longer than the server's usual patience.
        server = std::make_unique<RoomServerProcess>(
            QStringList{QStringLiteral("--join-timeout"), QStringLiteral("300"),
                        QStringLiteral("--idle-timeout"), QStringLiteral("300")});
        ASSERT_FALSE(server->url().isEmpty());
        endpoint = std::make_unique<EndpointOverride>(server->url());
    }

    static void answer(ArenaApp& editor, RoomChoice choice, const QString& name, const QString& code) {
        editor.multiplayer();
        auto* dialog = editor.controls().window->findChild<MultiplayerDialog*>();
        ASSERT_NE(dialog, nullptr);
        dialog->nameField()->setText(name);
        dialog->codeField()->setText(code);
        dialog->button(choice)->click();
    }

    static int figures(const ArenaPlayView& view) {
        int count = 0;
        for (const NodePtr& child : view.scene()->rootNode()->childNamed("Play")->children())
            count += child->name() == "Remote player" && !child->isHidden();
        return count;
    }

    std::unique_ptr<RoomServerProcess> server;
    std::unique_ptr<EndpointOverride> endpoint;
};

TEST_F(EditorOnlineTest, TwoEditorsMeetInOneRoom) {
    ArenaApp& host = start();
    answer(host, RoomChoice::Create, QStringLiteral("Host"), QString());
    ASSERT_TRUE(waitFor([&] { return host.playView() != nullptr; }, kSlow))
        << host.controls().status->text().toStdString();
    ArenaPlayView* hostView = host.playView();
    const QString room = host.network()->room();
    ASSERT_EQ(room.size(), 6);
    // The official arena the server sends passes the editor's own layout checks.
    EXPECT_EQ(host.layout()["seed"], 20260910);
    ASSERT_TRUE(
        waitFor([&] { return hostView->shown().location.contains(QStringLiteral("1 PLAYERS")); }, kSlow));
    EXPECT_EQ(hostView->shown().mission, QStringLiteral("WAITING FOR A FRIEND — SHARE YOUR ROOM CODE"));
    EXPECT_EQ(hostView->shown().location, QStringLiteral("ROOM %1  /  ALPHA TEAM  /  1 PLAYERS").arg(room));

    auto guest = std::make_unique<ArenaApp>(buildMenuBar());
    guest->start();
    answer(*guest, RoomChoice::Join, QStringLiteral("Guest"), room.toLower());
    ASSERT_TRUE(waitFor([&] { return guest->playView() != nullptr; }, kSlow))
        << guest->controls().status->text().toStdString();
    ArenaPlayView* guestView = guest->playView();
    ASSERT_TRUE(waitFor([&] { return figures(*hostView) == 1 && figures(*guestView) == 1; }, kSlow));
    EXPECT_EQ(hostView->shown().mission, QStringLiteral("TEAM LASER TAG / FIRST TO 20"));
    EXPECT_EQ(guestView->shown().location, QStringLiteral("ROOM %1  /  BRAVO TEAM  /  2 PLAYERS").arg(room));
    const QString numbers = guestView->shown().numbers;
    EXPECT_TRUE(numbers.startsWith(QStringLiteral("ALPHA 0 : 0 BRAVO    SHIELD 100    TAGS 0")))
        << numbers.toStdString();

    // The guest leaves: its client closes and the host's figure of it goes.
    guestView->exit();
    ASSERT_TRUE(waitFor([&] { return guest->playView() == nullptr && figures(*hostView) == 0; }, kSlow));
    EXPECT_EQ(guest->network(), nullptr);
    EXPECT_FALSE(host.network()->closed());
    hostView->exit();
    ASSERT_TRUE(waitFor([&] { return host.playView() == nullptr; }, kSlow));
}

} // namespace
} // namespace arena::test
