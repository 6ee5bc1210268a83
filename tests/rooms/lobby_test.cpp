/*
 * Tests the lobby that admits clients and places them in rooms. LobbyTest drives it only through
 * connect, handleMessage, tick and disconnect, each given an explicit time. After each call it
 * drains takeOutgoing into per-client JSON messages and close codes. Lines passed to the lobby's
 * log callback are collected, so tests can check what was reported. The cases cover joining and
 * room codes, limits per address and overall, malformed or early input, catch-up ticks, rate
 * limiting, timeouts and a reused client id.
 */
#include "rooms/lobby.h"
#include "tests/rooms/room_fixtures.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace arena::server;
using nlohmann::json;

namespace {

// log is declared before lobby, so the vector already exists when the lobby is built with a
// callback that writes into it.
class LobbyTest : public ::testing::Test {
protected:
    explicit LobbyTest(LobbyOptions options = {})
        : lobby(arena::server::test::hall(), options, [this](std::string_view l) { log.emplace_back(l); }) {}

    struct Received {
        std::vector<json> messages;
        int closeCode = 0;
    };

    // Runs one call and sorts what the lobby queued by client.
    std::map<ClientId, Received> drain() {
        std::map<ClientId, Received> out;
        for (const Outgoing& o : lobby.takeOutgoing()) {
            if (o.closeCode)
                out[o.client].closeCode = o.closeCode;
            else
                out[o.client].messages.push_back(json::parse(*o.text));
        }
        return out;
    }
    // Only the sender's share is returned. Whatever this call queued for other clients is drained
    // and dropped, and a client with no output gets an empty Received.
    Received send(ClientId id, const std::string& text) {
        lobby.handleMessage(id, text, now);
        return drain()[id];
    }
    std::string joinText(const std::string& room, const std::string& name = "n") {
        // Protocol 1 is the version the lobby accepts. FirstMessageMustBeAJoin shows that version
        // 2 is refused.
        return json{{"op", "join"}, {"protocol", 1}, {"name", name}, {"room", room}}.dump();
    }
    // Connects and joins; returns the welcome.
    json join(ClientId id, const std::string& room, const std::string& address = "test") {
        lobby.connect(id, now, "test", address);
        const auto r = send(id, joinText(room));
        EXPECT_EQ(r.closeCode, 0);
        return r.messages.empty() ? json() : r.messages.front();
    }
    // A refusal is exactly one error message followed by a close. 1008 is the WebSocket
    // policy-violation code.
    void expectRefused(const Received& r, const std::string& message, int code = 1008) {
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], (json{{"op", "error"}, {"message", message}}));
        EXPECT_EQ(r.closeCode, code);
    }
    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    std::vector<std::string> log;
    Lobby lobby;
    double now = 100;
};

TEST_F(LobbyTest, CreateAndJoinRoomsWithWelcomeAndStates) {
    const json first = join(1, "");
    EXPECT_EQ(first["op"], "welcome");
    ASSERT_TRUE(first["room"].is_string());
    const std::string code = first["room"];
    EXPECT_TRUE(isRoomCode(code)) << code;
    EXPECT_TRUE(first["id"].is_string());
    EXPECT_TRUE(first["layout"].is_object());
    // The width of 40 comes from the hall layout the fixture supplies.
    EXPECT_EQ(first["layout"]["parameters"]["width"], 40);

    std::string lower = code;
    for (char& c : lower)
        c = char(std::tolower(c));
    // The lowercased code still finds the room, and the welcome reports it in its canonical form.
    const json second = join(2, lower);
    EXPECT_EQ(second["room"], code);
    EXPECT_NE(second["id"], first["id"]);
    const json other = join(3, "");
    EXPECT_NE(other["room"], code);
    EXPECT_EQ(lobby.roomCount(), 2u);

    lobby.tick(now);
    auto out = drain();
    ASSERT_EQ(out[1].messages.size(), 1u);
    // Members of one room receive identical state messages, and a member of another room gets its
    // own with one player.
    EXPECT_EQ(out[1].messages[0], out[2].messages[0]) << "one snapshot for the whole room";
    EXPECT_EQ(out[1].messages[0]["players"].size(), 2u);
    EXPECT_EQ(out[3].messages[0]["players"].size(), 1u);

    // Together with clients 1 and 2, this makes eight players, so client 10 finds the room full.
    for (ClientId id = 4; id <= 9; ++id)
        join(id, code);
    lobby.connect(10, now, "test", "test");
    expectRefused(send(10, joinText(code)), "Room is full.");
    lobby.connect(11, now, "test", "test");
    expectRefused(send(11, joinText("ZZZZZZ")), "Room not found.");

    // Leaving frees the seat; the last one out frees the room and its code.
    lobby.disconnect(9, "gone");
    join(12, code);
    for (ClientId id : {1, 2, 4, 5, 6, 7, 8, 12})
        lobby.disconnect(id, "gone");
    EXPECT_EQ(lobby.roomCount(), 1u);
    lobby.connect(13, now, "test", "test");
    expectRefused(send(13, joinText(code)), "Room not found.");
    // Besides the room being freed, the lobby must report it with exactly this line.
    EXPECT_TRUE(logged("room " + code + " freed"));
}

// One address may hold three connections (and three more in their handshake) and two rooms.
class LobbyAddressLimitsTest : public LobbyTest {
protected:
    static LobbyOptions limits() {
        LobbyOptions options;
        options.maxConnectionsPerAddress = 3;
        options.maxRoomsPerAddress = 2;
        return options;
    }
    LobbyAddressLimitsTest()
        : LobbyTest(limits()) {}

    Received connectFrom(ClientId id, const std::string& address) {
        lobby.connect(id, now, "test", address);
        return drain()[id];
    }
};

TEST_F(LobbyAddressLimitsTest, ConnectionsAndHandshakesBeyondTheLimitAreRefusedForThatAddressOnly) {
    // Three connections from one address are accepted. The fourth is refused with a message, a
    // close and a log line.
    for (const ClientId id : {1, 2, 3})
        EXPECT_EQ(connectFrom(id, "10.0.0.2").closeCode, 0);
    expectRefused(connectFrom(4, "10.0.0.2"), "Too many connections from your address.");
    EXPECT_TRUE(logged("address 10.0.0.2 is at its limit of 3 connections"));
    EXPECT_EQ(join(5, "", "10.0.0.3")["op"], "welcome") << "another address is served";
    lobby.disconnect(1, "gone");
    EXPECT_EQ(join(6, "", "10.0.0.2")["op"], "welcome") << "a connection that ended frees its place";
    // Clients 2, 3, 5 and 6 remain. The refused client 4 is not counted.
    EXPECT_EQ(lobby.clientCount(), 4u);

    // Handshakes under way count apart from the connections, up to the same number.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lobby.beginHandshake("10.0.0.2"));
    EXPECT_FALSE(lobby.beginHandshake("10.0.0.2"));
    EXPECT_TRUE(lobby.beginHandshake("10.0.0.3"));
    lobby.endHandshake("10.0.0.2");
    EXPECT_TRUE(lobby.beginHandshake("10.0.0.2"));
}

TEST_F(LobbyAddressLimitsTest, RoomsCountAgainstTheAddressThatOpenedThemUntilTheyClose) {
    const std::string first = join(1, "", "10.0.0.2")["room"];
    join(2, "", "10.0.0.2");
    lobby.connect(3, now, "test", "10.0.0.2");
    // Clients 1 and 2 each opened a room from this address, so a third room is refused.
    expectRefused(send(3, joinText("")), "Too many rooms opened from your address.");
    EXPECT_TRUE(logged("address 10.0.0.2 is at its limit of 2 open rooms"));
    EXPECT_EQ(join(4, first, "10.0.0.2")["op"], "welcome") << "joining a room opens none";
    EXPECT_EQ(join(5, "", "10.0.0.3")["op"], "welcome") << "another address still opens rooms";

    // The first room closes once both its players have left, and the address may open another.
    lobby.disconnect(1, "gone");
    lobby.disconnect(4, "gone");
    EXPECT_EQ(lobby.room(first), nullptr);
    EXPECT_EQ(join(6, "", "10.0.0.2")["op"], "welcome");
    // Client 2's, client 5's and client 6's rooms.
    EXPECT_EQ(lobby.roomCount(), 3u);
}

TEST_F(LobbyTest, FirstMessageMustBeAJoin) {
    const char* cases[] = {R"({"op":"join","protocol":2,"name":"a","room":""})",
                           R"({"op":"input","forward":1})",
                           "not json",
                           "",
                           "[1,2]",
                           "\xff\xfe"};
    ClientId id = 1;
    for (const char* text : cases) {
        lobby.connect(id, now, "test", "test");
        // Any first message that is not a valid protocol-1 join gets the same reply, and the
        // client is removed rather than left connected.
        expectRefused(send(id, text), "Unsupported protocol.");
        EXPECT_EQ(lobby.clientCount(), 0u);
        ++id;
    }
    EXPECT_EQ(lobby.roomCount(), 0u);
}

TEST_F(LobbyTest, FaultsAfterJoiningCloseOnlyThatClient) {
    const std::string code = join(1, "")["room"];
    join(2, code);
    const std::string otherRoom = join(3, "")["room"];
    const struct {
        std::string text;
        // A null error means the lobby closes without sending a message first.
        const char* error; // none: closed without a message
        int code;
    } cases[] = {
        {"{\"op\":\"input\"", "Malformed message.", 1008},
        {"[]", "Malformed message.", 1008},
        {R"({"forward":1})", "Malformed message.", 1008},
        {R"({"op":7})", "Malformed message.", 1008},
        {joinText(""), "Already joined.", 1008},
        {std::string(kMaxFrameBytes + 1, ' '), nullptr, 1009},
    };
    for (const auto& c : cases) {
        const auto r = send(2, c.text);
        if (c.error)
            expectRefused(r, c.error, c.code);
        else
            EXPECT_EQ(r.closeCode, c.code);
        // Each fault removes client 2 from its room, leaving only client 1, and client 2 rejoins
        // for the next case.
        EXPECT_EQ(lobby.room(code)->players().size(), 1u);
        join(2, code); // back in for the next case
    }
    // Unknown operations and mistyped members are ignored.
    EXPECT_EQ(send(2, R"({"op":"chat","text":"hi"})").closeCode, 0);
    EXPECT_EQ(send(2, R"({"op":"input","forward":"fast","yaw":null,"fire":"yes"})").closeCode, 0);
    lobby.tick(now);
    auto out = drain();
    // After all the faults, clients 1 and 3 still get exactly one state each on the next tick.
    EXPECT_EQ(out[1].messages.size(), 1u);
    EXPECT_EQ(out[3].messages.size(), 1u);
    EXPECT_EQ(lobby.room(otherRoom)->players().size(), 1u);
}

TEST_F(LobbyTest, ACatchUpTickMakesUpEveryStepButSendsOneState) {
    const std::string code = join(1, "")["room"];
    join(2, code);
    const std::string id = lobby.playerIdOf(1);
    const auto z = [&] { return lobby.room(code)->player(id)->position.z; };
    send(1, R"({"op":"input","forward":1})");
    double before = z();
    // The second argument is the number of steps to make up, as the 3 × oneStep check below shows.
    // The third is the tick number reported in the state.
    lobby.tick(now, 1, 7);
    const double oneStep = z() - before;
    ASSERT_NE(oneStep, 0);
    EXPECT_EQ(drain()[1].messages.at(0)["tick"], 7);

    send(1, R"({"op":"input","forward":1,"fire":true})");
    before = z();
    lobby.tick(now, 3, 10);
    // A three-step tick must move the player exactly three single steps.
    EXPECT_NEAR(z() - before, 3 * oneStep, 1e-9);
    auto out = drain();
    for (const ClientId member : {ClientId(1), ClientId(2)}) {
        ASSERT_EQ(out[member].messages.size(), 1u) << "no burst of states to client " << member;
        const json& state = out[member].messages[0];
        EXPECT_EQ(state["tick"], 10);
        // The fire input lasts for the three steps but must produce one shot event, and that event
        // must not be lost.
        EXPECT_EQ(state["events"].size(), 1u) << "one trigger pull fires once, and its shot is not lost";
    }
}

TEST_F(LobbyTest, FloodsAreDroppedBeyondTheRateLimit) {
    join(1, "");
    const std::string id = lobby.playerIdOf(1);
    // Moving 1.5 s past the last activity guarantees the flood starts in a fresh window.
    now += 1.5; // a fresh one-second window
    const std::string still = R"({"op":"input","forward":0})";
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(send(1, still).closeCode, 0);
    // The first 120 messages fill the one-second allowance, so this forward input is discarded and
    // the position must not change.
    send(1, R"({"op":"input","forward":1})"); // the 121st: dropped unread
    const double z = lobby.room(lobby.roomOf(1))->player(id)->position.z;
    lobby.tick(now);
    EXPECT_EQ(lobby.room(lobby.roomOf(1))->player(id)->position.z, z);
    now += 1.0;
    // A second later the window has rolled over, and the new input takes effect. Flooding never
    // closed the client.
    send(1, R"({"op":"input","forward":-1})");
    lobby.tick(now);
    EXPECT_NE(lobby.room(lobby.roomOf(1))->player(id)->position.z, z);
    EXPECT_EQ(lobby.clientCount(), 1u);
}

TEST_F(LobbyTest, SilentConnectionsAreClosed) {
    lobby.connect(1, now, "test", "test");
    join(2, "");
    // The join timeout is 10 s: at 9.9 s the unjoined client 1 hears nothing, and at exactly 10 s
    // it is refused.
    lobby.tick(now + 9.9);
    EXPECT_TRUE(drain()[1].messages.empty());
    lobby.tick(now + 10);
    expectRefused(drain()[1], "No join received in time.");

    lobby.tick(now + 29.9);
    EXPECT_EQ(drain()[2].closeCode, 0);
    // Client 2 joined at now and then stayed silent. At 30 s it is closed for idling, and its room
    // goes with it.
    lobby.tick(now + 30);
    auto out = drain()[2];
    EXPECT_EQ(out.closeCode, 1008);
    EXPECT_EQ(out.messages.back()["message"], "Connection idle for too long.");
    EXPECT_EQ(lobby.roomCount(), 0u);
}

TEST(LobbyRoomCodes, ABrokenRandomSourceRefusesInsteadOfHanging) {
    Lobby lobby(
        arena::server::test::hall(), LobbyOptions{}, [](std::string_view) {}, [] { return 0u; });
    lobby.connect(1, 0, "t", "t");
    lobby.handleMessage(1, R"({"op":"join","protocol":1,"room":""})", 0);
    lobby.connect(2, 0, "t", "t");
    lobby.handleMessage(2, R"({"op":"join","protocol":1,"room":""})", 0);
    const auto out = lobby.takeOutgoing();
    ASSERT_EQ(out.size(), 3u);
    // The first room gets the code made from zero draws. The second request collides with it every
    // time and is refused instead of retrying forever.
    EXPECT_EQ(json::parse(*out[0].text)["room"], "AAAAAA");
    EXPECT_EQ(json::parse(*out[1].text)["message"], "Server is full.");
    EXPECT_EQ(out[2].closeCode, 1008);
}

TEST(LobbyRoomCodes, MaxRoomsIsEnforced) {
    LobbyOptions options;
    options.maxRooms = 2;
    Lobby lobby(arena::server::test::hall(), options, [](std::string_view) {});
    for (ClientId id = 1; id <= 3; ++id) {
        lobby.connect(id, 0, "t", "t");
        lobby.handleMessage(id, R"({"op":"join","protocol":1,"room":""})", 0);
    }
    EXPECT_EQ(lobby.roomCount(), 2u);
    // The third room would exceed maxRooms, and its client is dropped, not kept waiting.
    EXPECT_EQ(lobby.clientCount(), 2u);
}

} // namespace

namespace {

TEST_F(LobbyTest, AReusedClientIdLeavesNoGhostBehind) {
    const std::string code = join(1, "")["room"];
    // Connecting with a live id replaces the old client. Its room, which only it held, is freed,
    // and the new client is in no room.
    lobby.connect(1, now, "test", "test"); // the network layer never does this; the lobby must still cope
    EXPECT_EQ(lobby.room(code), nullptr);
    EXPECT_EQ(lobby.clientCount(), 1u);
    EXPECT_EQ(lobby.roomOf(1), "");
}

} // namespace
