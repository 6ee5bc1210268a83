// The room client against the real room server on a free loopback port: rooms are created and
// joined, states flow, input moves and fires, and refusals reach onError with the server's text.

#include "generator/layout.h"
#include "generator/layout_document.h"
#include "net/online_state.h"
#include "qstring_print.h"
#include "room_server_process.h"
#include "scripted_server.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

using arena::test::EndpointOverride;
using arena::test::RecordingClient;
using arena::test::waitFor;
using nlohmann::json;
namespace online = arena::online;

namespace {

// An empty official-size hall, so the shot across it is never blocked by generated cover.
std::string emptyHall() {
    const auto folder = std::filesystem::path(ARENA_BINARY_DIR) / "tests" / "net";
    std::filesystem::create_directories(folder);
    const auto file = folder / "empty_hall.json";
    std::ofstream(file) << arena::writeLayoutDocument(arena::Params{}, arena::kit(), {});
    return file.string();
}

class RoomServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.url().isEmpty());
        endpoint = std::make_unique<EndpointOverride>(server.url());
    }

    // The entry of `client`'s own player in its latest state.
    static std::optional<online::LocalEntry> self(const RecordingClient& client) {
        if (client.states.empty())
            return std::nullopt;
        return online::readState(client.states.back(), client.network->playerID(), client.network->room())
            .local;
    }

    QCoreApplication& app = arena::test::application(); // before the process and any socket
    arena::test::RoomServerProcess server{{QStringLiteral("--layout"), QString::fromStdString(emptyHall())}};
    std::unique_ptr<EndpointOverride> endpoint;
};

TEST_F(RoomServerTest, TwoClientsCreateJoinMoveAndTagEachOther) {
    RecordingClient alpha;
    alpha.network->connectName(QStringLiteral("Ana"), QString());
    ASSERT_TRUE(waitFor([&] { return !alpha.welcomes.empty(); })) << alpha.errors.size();
    const QString room = alpha.network->room();
    ASSERT_EQ(room.size(), 6);
    EXPECT_TRUE(alpha.welcomes[0]["layout"].is_object());
    EXPECT_TRUE(alpha.network->playerID().is_string());

    RecordingClient bravo;
    bravo.network->connectName(QStringLiteral("Ben"), room.toLower()); // codes are not case-sensitive
    ASSERT_TRUE(waitFor([&] { return !bravo.welcomes.empty(); }));
    EXPECT_EQ(bravo.network->room(), room);
    EXPECT_NE(bravo.network->playerID(), alpha.network->playerID());

    ASSERT_TRUE(waitFor([&] {
        return !alpha.states.empty() && online::list(alpha.states.back(), "players").size() == 2 &&
               self(alpha) && self(bravo);
    }));
    EXPECT_EQ(self(alpha)->team, 0);
    EXPECT_EQ(self(bravo)->team, 1);
    EXPECT_EQ(online::readState(alpha.states.back(), alpha.network->playerID(), room).mission,
              QStringLiteral("TEAM LASER TAG / FIRST TO 20"));

    // Forward for a moment along the spawn heading: the server moves the player.
    const auto start = *self(alpha);
    QTimer input;
    double forward = 1;
    bool fire = false;
    double yaw = start.yaw;
    QObject::connect(&input, &QTimer::timeout,
                     [&] { alpha.network->send(online::inputMessage(forward, 0, yaw, 0, false, fire)); });
    input.start(33);
    ASSERT_TRUE(waitFor([&] {
        const auto now = self(alpha);
        return now &&
               std::hypot(now->position.x - start.position.x, now->position.z - start.position.z) > 1.0;
    }));

    // Stop, aim at Bravo's eye and keep firing until a hit lands (spawn protection ends first).
    forward = 0;
    fire = true;
    const auto wasHit = [&] {
        for (const json& state : bravo.states)
            for (const auto& shot : online::readState(state, bravo.network->playerID(), room).shots)
                if (shot.hit && shot.hostile)
                    return true;
        return false;
    };
    ASSERT_TRUE(waitFor(
        [&] {
            const auto me = self(alpha);
            const auto target = self(bravo);
            yaw = std::atan2(-(target->position.x - me->position.x), -(target->position.z - me->position.z));
            return wasHit();
        },
        30000));
    input.stop();
    ASSERT_TRUE(waitFor([&] { return self(bravo)->health < 100; }));
    EXPECT_EQ(self(bravo)->health % 34, 100 % 34);

    // Alpha sees its own hit (the hit marker) in one of its states, which may reach it after
    // Bravo's copy of the same state.
    EXPECT_TRUE(waitFor([&] {
        return std::any_of(alpha.states.begin(), alpha.states.end(), [&](const json& state) {
            return online::readState(state, alpha.network->playerID(), room).ownHit;
        });
    }));

    // Bravo leaves: Alpha's states list one player again.
    bravo.network->close();
    ASSERT_TRUE(waitFor([&] { return online::list(alpha.states.back(), "players").size() == 1; }));
    EXPECT_EQ(online::readState(alpha.states.back(), alpha.network->playerID(), room).mission,
              QStringLiteral("WAITING FOR A FRIEND — SHARE YOUR ROOM CODE"));
    EXPECT_TRUE(alpha.errors.empty());
    EXPECT_TRUE(bravo.errors.empty());
}

TEST_F(RoomServerTest, RefusedJoinsReportTheServersText) {
    RecordingClient lost;
    lost.network->connectName(QStringLiteral("Ana"), QStringLiteral("ZZZZZ2"));
    ASSERT_TRUE(waitFor([&] { return !lost.errors.empty(); }));
    EXPECT_EQ(lost.errors, std::vector<QString>{QStringLiteral("Room not found.")});
    EXPECT_TRUE(lost.welcomes.empty());
    EXPECT_TRUE(lost.network->closed());

    std::vector<std::unique_ptr<RecordingClient>> room(8);
    room[0] = std::make_unique<RecordingClient>();
    room[0]->network->connectName(QStringLiteral("Host"), QString());
    ASSERT_TRUE(waitFor([&] { return !room[0]->welcomes.empty(); }));
    const QString code = room[0]->network->room();
    for (std::size_t i = 1; i < room.size(); ++i) {
        room[i] = std::make_unique<RecordingClient>();
        room[i]->network->connectName(QStringLiteral("P%1").arg(i), code);
    }
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(room.begin(), room.end(), [](const auto& c) { return !c->welcomes.empty(); });
    }));
    RecordingClient ninth;
    ninth.network->connectName(QStringLiteral("Late"), code);
    ASSERT_TRUE(waitFor([&] { return !ninth.errors.empty(); }));
    EXPECT_EQ(ninth.errors, std::vector<QString>{QStringLiteral("Room is full.")});
    for (const auto& member : room)
        EXPECT_TRUE(member->errors.empty());
}

} // namespace
