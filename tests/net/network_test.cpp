// The room client against a scripted server: what it sends, how it reads every kind of frame, and
// that a connection fails exactly once and stays quiet afterwards.

#include "qstring_print.h"
#include "scripted_server.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

using arena::ArenaNetwork;
using arena::test::EndpointOverride;
using arena::test::RecordingClient;
using arena::test::ScriptedServer;
using arena::test::waitFor;
using nlohmann::json;

namespace {

// Each test gets its own scripted server, and EndpointOverride points the client at it; members
// are built in declaration order, so the application exists before the server opens its socket.
class NetworkTest : public ::testing::Test {
protected:
    // Connects `client` to the scripted server, which answers the join with `answer` frames.
    void connect(RecordingClient& client, std::vector<QString> answer, const QString& room = {}) {
        // Answers only a join: any other message the client sends gets no reply, and the join
        // frames go out in the given order on that socket.
        server.onMessage = [answer](QWebSocket& socket, const json& message) {
            if (message.value("op", "") == "join")
                for (const QString& frame : answer)
                    socket.sendTextMessage(frame);
        };
        // With the room left at its default the join carries an empty room, the create case.
        client.network->connectName(QStringLiteral("Ana"), room);
    }

    QCoreApplication& app = arena::test::application(); // before any socket exists
    ScriptedServer server;
    EndpointOverride endpoint{server.url()};
};

// kWelcome gives the client an id and a room; kState is a small state frame that tests expect
// either to arrive or to be dropped.
const QString kWelcome = QStringLiteral(R"({"op":"welcome","id":"p1","room":"ABC234","layout":{}})");
const QString kState = QStringLiteral(R"({"op":"state","players":[],"remaining":12})");

TEST_F(NetworkTest, JoinGoesOutFirstToTheConfiguredEndpointWithAnEmptyRoomForCreate) {
    // With ARENA_WS_URL unset the endpoint falls back to the local default; once it is set, the
    // variable alone decides the endpoint.
    qunsetenv("ARENA_WS_URL");
    EXPECT_EQ(ArenaNetwork::endpoint(), QUrl(QStringLiteral("ws://localhost:8787/arena/ws")));
    qputenv("ARENA_WS_URL", server.url().toUtf8());
    EXPECT_EQ(ArenaNetwork::endpoint(), QUrl(server.url()));

    RecordingClient client;
    // The spaces around the name are kept: the join frame below carries " Ana " unchanged.
    client.network->connectName(QStringLiteral(" Ana "), QString());
    // Sent before the socket is open: queued, and still first on the wire.
    client.network->send({{"op", "input"}, {"forward", 1}});
    // Exactly two messages show that the input queued before the open was flushed after the join.
    ASSERT_TRUE(waitFor([&] { return server.received.size() == 2; })) << server.received.size();
    EXPECT_EQ(client.network->url(), QUrl(server.url()));
    EXPECT_EQ(server.received[0], json({{"op", "join"}, {"protocol", 1}, {"name", " Ana "}, {"room", ""}}));
    EXPECT_TRUE(server.received[0]["room"].is_string());
    EXPECT_EQ(server.received[1], json({{"op", "input"}, {"forward", 1}}));

    // A string that is not UTF-8 cannot be serialised: that message is dropped, nothing fails.
    client.network->send({{"op", "input"}, {"name", std::string("\xff\xfe")}});
    // This frame arriving as the third message shows the unserialisable one was dropped and did
    // not block the queue.
    client.network->send({{"op", "input"}, {"fire", true}});
    ASSERT_TRUE(waitFor([&] { return server.received.size() == 3; }));
    EXPECT_EQ(server.received[2]["fire"], true);
    // No error reported and the connection still open: a message that cannot be serialised is not
    // a connection failure.
    EXPECT_TRUE(client.errors.empty());
    EXPECT_FALSE(client.network->closed());
}

TEST_F(NetworkTest, WelcomeAndStatesArriveInOrderAndUnknownOpsAreSkipped) {
    RecordingClient client;
    // The id is a number, one op is unknown and one frame has no op at all; the last two are
    // skipped without an error.
    connect(client, {QStringLiteral(R"({"op":"welcome","id":7,"room":"XYZ789"})"),
                     QStringLiteral(R"({"op":"news","text":"ignored"})"), QStringLiteral(R"({"no_op":true})"),
                     QStringLiteral(R"({"op":"state","n":1})"), QStringLiteral(R"({"op":"state","n":2})")});
    // Waiting for the second state is enough, since frames are handled in order and everything
    // before it has been read.
    ASSERT_TRUE(waitFor([&] { return client.states.size() == 2; }));
    ASSERT_EQ(client.welcomes.size(), 1u);
    EXPECT_EQ(client.welcomes[0]["room"], "XYZ789");
    EXPECT_EQ(client.network->playerID(), json(7)); // kept as received, not turned into text
    EXPECT_EQ(client.network->room(), QStringLiteral("XYZ789"));
    EXPECT_EQ(client.states[0]["n"], 1);
    EXPECT_EQ(client.states[1]["n"], 2);

    // A binary frame holding an object counts like a text frame.
    server.peer()->sendBinaryMessage(QByteArray(R"({"op":"state","n":3})"));
    // The third state shows the connection stayed open after the skipped frames.
    ASSERT_TRUE(waitFor([&] { return client.states.size() == 3; }));
    EXPECT_EQ(client.states[2]["n"], 3);
    EXPECT_TRUE(client.errors.empty());
}

TEST_F(NetworkTest, AnythingButAJsonObjectEndsTheConnectionOnce) {
    // Each frame here ends the connection: arrays and bare values, truncated JSON, an empty frame,
    // raw bytes, a hundred nested arrays, and error ops without a text message.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::vector<QByteArray> frames = {"[1,2]",
                                            "42",
                                            "\"text\"",
                                            "{\"op\":\"state\",",
                                            "",
                                            "\xff\xfe\x00",
                                            QByteArray::fromStdString(deep),
                                            R"({"op":"error"})",
                                            R"({"op":"error","message":17})"};
    // Each frame gets its own server, endpoint and client, so one case's closed connection cannot
    // affect the next.
    for (const QByteArray& frame : frames) {
        SCOPED_TRACE(frame.toStdString());
        ScriptedServer local;
        EndpointOverride endpoint(local.url());
        RecordingClient client;
        // Sent as a binary frame to go through the same check as text; the state sent right after
        // is already in flight when the client gives up.
        local.onMessage = [&](QWebSocket& socket, const json&) {
            socket.sendBinaryMessage(frame);
            socket.sendTextMessage(kState); // already on its way: must be dropped
        };
        client.network->connectName(QStringLiteral("Ana"), QStringLiteral("ABC234"));
        // Waits for both the error and the server seeing the close, then pauses so a late state or
        // a second error would have arrived.
        ASSERT_TRUE(waitFor([&] { return !client.errors.empty(); }));
        ASSERT_TRUE(waitFor([&] { return !local.closeCodes.empty(); }));
        QTest::qWait(50);
        // One error with the generic text, and close code 1000, a normal closure, even though the
        // client ends the connection.
        EXPECT_EQ(client.errors, std::vector<QString>{QStringLiteral("Invalid server response")});
        EXPECT_TRUE(client.network->closed());
        EXPECT_TRUE(client.states.empty());
        EXPECT_EQ(local.closeCodes[0], 1000);
    }
}

TEST_F(NetworkTest, ServerErrorIsReportedVerbatimAndClosesNormally) {
    RecordingClient client;
    // The server's message text is reported unchanged; the state and the second error behind it
    // are dropped, so only the first error is seen.
    connect(client,
            {QStringLiteral(R"({"op":"error","message":"Room not found."})"), kState,
             QStringLiteral(R"({"op":"error","message":"second"})")},
            QStringLiteral("ABC234"));
    // The close code reaching the server shows the client closed the socket after reporting the
    // error.
    ASSERT_TRUE(waitFor([&] { return !server.closeCodes.empty(); }));
    QTest::qWait(50);
    EXPECT_EQ(client.errors, std::vector<QString>{QStringLiteral("Room not found.")});
    EXPECT_TRUE(client.states.empty());
    EXPECT_TRUE(client.network->closed());
    EXPECT_EQ(server.closeCodes[0], 1000);
    // The room passed to connect went out in the join.
    EXPECT_EQ(server.received[0]["room"], "ABC234");
}

TEST_F(NetworkTest, CloseDropsWhatIsAlreadyOnItsWayAndReportsNothing) {
    RecordingClient client;
    // close runs twice and then fail and send follow; after the first close none of these may
    // report an error or put anything on the wire.
    client.network->onWelcome = [&](const json& m) {
        client.welcomes.push_back(m);
        client.network->close();
        client.network->close();
        client.network->fail(QStringLiteral("after close"));
        client.network->send({{"op", "input"}});
    };
    // Two states and a late error follow the welcome; none may be delivered, because close ran
    // inside the welcome callback.
    connect(client, {kWelcome, kState, kState, QStringLiteral(R"({"op":"error","message":"late"})")});
    ASSERT_TRUE(waitFor([&] { return !server.closeCodes.empty(); }));
    QTest::qWait(100);
    EXPECT_EQ(client.welcomes.size(), 1u);
    EXPECT_TRUE(client.states.empty());
    EXPECT_TRUE(client.errors.empty());
    EXPECT_EQ(server.closeCodes[0], 1000);
    EXPECT_EQ(server.received.size(), 1u); // only the join
}

TEST_F(NetworkTest, ReleasingTheClientInsideACallbackStopsEverything) {
    RecordingClient client;
    int states = 0;
    // Destroying the client inside onState must stop delivery at once: the second state never
    // arrives, yet the socket still closes normally with 1000.
    client.network->onState = [&](const json&) {
        ++states;
        client.network.reset();
    };
    connect(client, {kWelcome, kState, kState});
    ASSERT_TRUE(waitFor([&] { return !server.closeCodes.empty(); }));
    QTest::qWait(100);
    EXPECT_EQ(states, 1);
    EXPECT_EQ(server.closeCodes[0], 1000);
}

TEST_F(NetworkTest, LostConnectionsAreReportedOnceWithTheirReason) {
    {
        SCOPED_TRACE("server closes");
        RecordingClient client;
        // The server sends a welcome and then closes with GoingAway and a reason; that reason
        // follows "Connection lost: " in the error.
        server.onMessage = [](QWebSocket& socket, const json&) {
            socket.sendTextMessage(kWelcome);
            socket.close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Server shutting down"));
        };
        client.network->connectName(QStringLiteral("Ana"), QString());
        ASSERT_TRUE(waitFor([&] { return !client.errors.empty(); }));
        QTest::qWait(100);
        EXPECT_EQ(client.welcomes.size(), 1u); // the welcome before the close still counts
        EXPECT_EQ(client.errors,
                  std::vector<QString>{QStringLiteral("Connection lost: Server shutting down")});
    }
    {
        SCOPED_TRACE("nobody listening");
        // A port that was free a moment ago.
        quint16 port = 0;
        {
            // The probe is destroyed at the end of this block, so its port was just in use and is
            // now most likely unbound and refuses connections.
            QWebSocketServer probe(QStringLiteral("probe"), QWebSocketServer::NonSecureMode);
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        EndpointOverride closed(QStringLiteral("ws://127.0.0.1:%1/arena/ws").arg(port));
        RecordingClient client;
        client.network->connectName(QStringLiteral("Ana"), QString());
        ASSERT_TRUE(waitFor([&] { return !client.errors.empty(); }));
        QTest::qWait(100);
        ASSERT_EQ(client.errors.size(), 1u);
        EXPECT_TRUE(client.errors[0].startsWith(QStringLiteral("Connection lost: ")))
            << client.errors[0].toStdString();
        EXPECT_TRUE(client.network->closed());
    }
    {
        SCOPED_TRACE("not a WebSocket address");
        // An http scheme is not a WebSocket address; the failure still arrives later through the
        // event loop.
        EndpointOverride bad(QStringLiteral("http://127.0.0.1:1/arena/ws"));
        RecordingClient client;
        client.network->connectName(QStringLiteral("Ana"), QString());
        EXPECT_TRUE(client.errors.empty()); // never from inside connectName
        ASSERT_TRUE(waitFor([&] { return !client.errors.empty(); }));
        EXPECT_EQ(client.errors.size(), 1u);
        EXPECT_TRUE(client.errors[0].startsWith(QStringLiteral("Connection lost: ")))
            << client.errors[0].toStdString();
    }
}

TEST_F(NetworkTest, AnOpeningThatNeverCompletesTimesOutOnce) {
    {
        SCOPED_TRACE("an answered handshake outlives the time-out");
        RecordingClient client;
        client.network->setOpenTimeoutForTesting(3000); // a loaded machine may take a while to open
        QElapsedTimer clock;
        clock.start();
        // Starting the clock before connecting lets the wait below run to about 3300 ms after the
        // start, past the 3000 ms time-out, showing that a completed opening stops the timer.
        connect(client, {kWelcome});
        ASSERT_TRUE(waitFor([&] { return !client.welcomes.empty(); }));
        QTest::qWait(int(std::max<qint64>(0, 3300 - clock.elapsed())));
        EXPECT_TRUE(client.errors.empty());
        EXPECT_FALSE(client.network->closed());
    }
    {
        SCOPED_TRACE("a server that accepts and never answers");
        bool hungUp = false;
        std::vector<QTcpSocket*> peers;
        QTcpServer silent; // after what its sockets' handlers touch: it deletes them
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
        // Every accepted socket is kept and watched for a hang-up; none is ever answered, so the
        // WebSocket handshake cannot complete.
        QObject::connect(&silent, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* peer = silent.nextPendingConnection()) {
                peers.push_back(peer);
                QObject::connect(peer, &QTcpSocket::disconnected, [&] { hungUp = true; });
            }
        });
        EndpointOverride silentEndpoint(
            QStringLiteral("ws://127.0.0.1:%1/arena/ws").arg(silent.serverPort()));
        RecordingClient client;
        // A 300 ms time-out keeps this case short.
        client.network->setOpenTimeoutForTesting(300);
        client.network->connectName(QStringLiteral("Ana"), QString());
        ASSERT_TRUE(waitFor([&] { return !client.errors.empty(); }));
        EXPECT_EQ(client.errors, std::vector<QString>{QStringLiteral(
                                     "Connection lost: The room server did not answer in time.")});
        EXPECT_TRUE(client.network->closed());
        // It was waiting for the handshake's answer, not failing to connect, and it hangs up.
        ASSERT_EQ(peers.size(), 1u);
        // The peer received the handshake request line, so the TCP connection opened and the
        // client was waiting on the upgrade reply.
        EXPECT_TRUE(peers[0]->readAll().startsWith("GET /arena/ws"));
        EXPECT_TRUE(waitFor([&] { return hungUp; }));
        // The pause after the hang-up checks that the disconnect adds no second error.
        QTest::qWait(100);
        EXPECT_EQ(client.errors.size(), 1u);
    }
}

TEST_F(NetworkTest, AFrameOverFourMebibytesEndsTheConnection) {
    // Just under the limit is still a message; over it the client stops reading at once.
    const auto stateOfSize = [](qsizetype bytes) {
        // Builds a state frame of exactly `bytes` characters by padding inside the empty pad
        // string: for 100, the 23-character template gets 77 x's inserted before its closing quote
        // and brace.
        QString text = QStringLiteral(R"({"op":"state","pad":""})");
        text.insert(text.size() - 2, QString(bytes - text.size(), QLatin1Char('x')));
        return text;
    };
    RecordingClient client;
    // A frame just under kMaxMessageBytes, then one a mebibyte over it, then kState: only the
    // first state is delivered, and the oversized frame ends the connection before kState.
    connect(client, {kWelcome, stateOfSize(ArenaNetwork::kMaxMessageBytes - 16),
                     stateOfSize(ArenaNetwork::kMaxMessageBytes + 1024 * 1024), kState});
    // A longer wait, since megabytes of text must cross the socket.
    ASSERT_TRUE(waitFor([&] { return !client.errors.empty(); }, 20000));
    QTest::qWait(100);
    EXPECT_EQ(client.states.size(), 1u);
    ASSERT_EQ(client.errors.size(), 1u);
    EXPECT_TRUE(client.errors[0].startsWith(QStringLiteral("Connection lost: ")))
        << client.errors[0].toStdString();
    EXPECT_TRUE(client.network->closed());
}

} // namespace
