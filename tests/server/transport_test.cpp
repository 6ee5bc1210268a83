// The room server's own WebSocket transport on loopback, spoken to byte by byte: what a browser,
// a library client or a hostile one may send, and what the server answers.

#include "server/room_server.h"
#include "server/websocket.h"
#include "tests/rooms/room_fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace arena::server;
using ws::Opcode;
using namespace std::string_literals;

// One QCoreApplication per test process, built on the first call and kept in statics so argc and
// argv outlive it.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "transport_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// A minimal valid upgrade request for the served path /arena/ws; most tests reuse it, and the
// wrong-path case cuts it apart.
const std::string kUpgrade = "GET /arena/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                             "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n\r\n";

// Builds a client frame with a fixed mask key; fin = false clears the top bit of the first byte,
// the FIN flag, making the frame a non-final fragment.
std::string masked(Opcode op, const std::string& payload, bool fin = true) {
    std::string f = ws::maskedFrame(op, payload, 0x12345678);
    if (!fin)
        f[0] = char(f[0] & 0x7F);
    return f;
}

// A client on a plain socket; every wait runs the server's event loop, which shares this thread.
class RawClient {
public:
    // receiveBuffer: a small one makes the server's backlog grow sooner when this client stops
    // reading. from: the source address, anywhere in 127.0.0.0/8, which Linux keeps on loopback.
    explicit RawClient(quint16 port, int receiveBuffer = 0, const char* from = "127.0.0.1") {
        // Non-blocking, so send and recv return at once instead of stalling the one thread the
        // server's event loop also runs on.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (receiveBuffer)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        // Binding to the chosen source address before connecting lets one test pose as clients
        // from several addresses.
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source), 0) << std::strerror(errno);
        // The non-blocking connect that follows usually returns while still in progress; its
        // result is not checked, and later sends retry until it completes.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~RawClient() { ::close(fd_); }

    void send(const std::string& bytes) {
        std::size_t sent = 0;
        wait([&] {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += std::size_t(n);
            // Done when every byte went out or on any other error; EAGAIN (buffer full) and
            // ENOTCONN (connect not yet finished) are retried on the next round.
            return sent == bytes.size() || (n < 0 && errno != EAGAIN && errno != ENOTCONN);
        });
    }

    // Upgrades and returns the server's answer head.
    std::string upgrade(const std::string& request = kUpgrade) {
        send(request);
        // Waits for the blank line that ends the response head, or for the server hanging up.
        wait([&] { return received_.find("\r\n\r\n") != std::string::npos || ended_; });
        const auto end = received_.find("\r\n\r\n");
        const std::string head = received_.substr(0, end == std::string::npos ? received_.size() : end);
        // Anything after the head stays in received_, since frames may already follow in the same
        // read.
        received_.erase(0, end == std::string::npos ? received_.size() : end + 4);
        return head;
    }

    // The next frame from the server: "text:…", "pong:…", "close:CODE"; "end" when the stream
    // ended first, "" on a time-out.
    std::string frame(double seconds = 5) {
        std::string got;
        wait(
            [&] {
                std::size_t consumed = 0;
                // reader_ keeps partial-frame state between calls; consumed reports the bytes it
                // used, which are dropped from received_.
                const auto e = reader_.next(received_.data(), received_.size(), consumed);
                const std::string payload(e.payload);
                received_.erase(0, consumed);
                // "end" is reported only when no event was parsed from what arrived and the stream
                // has ended.
                if (e.kind == ws::FrameEvent::Kind::message)
                    got = "text:" + payload;
                else if (e.kind == ws::FrameEvent::Kind::pong)
                    got = "pong:" + payload;
                else if (e.kind == ws::FrameEvent::Kind::close)
                    got = "close:" + std::to_string(e.code);
                else if (e.kind == ws::FrameEvent::Kind::fail)
                    got = "bad frame";
                else if (ended_)
                    got = "end";
                if (e.kind == ws::FrameEvent::Kind::close)
                    reader_ = ws::FrameReader(1 << 20, false);
                return !got.empty();
            },
            seconds);
        return got;
    }

    // The first frame that is not a state.
    std::string frameOtherThanState(double seconds = 5) {
        while (true) {
            const std::string f = frame(seconds);
            // State broadcasts start with {"events"; anything else is returned, including "end" or
            // "" on a time-out.
            if (f.rfind("text:{\"events\"", 0) != 0)
                return f;
        }
    }

    // Sends the bytes again and again without reading anything; true once the server has cut
    // the connection.
    bool flood(const std::string& bytes, double seconds) {
        bool cut = false;
        wait(
            [&] {
                // Up to 64 sends between event-loop runs, with nothing read (read = false), so the
                // server's pongs back up; EAGAIN only ends the round, while any other error means
                // the connection was cut.
                for (int i = 0; i < 64; ++i) {
                    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                    if (n < 0) {
                        cut = errno != EAGAIN;
                        break;
                    }
                }
                return cut;
            },
            seconds, false);
        return cut;
    }

    bool ended(double seconds = 5) {
        wait([&] { return ended_; }, seconds);
        return ended_;
    }

private:
    // Each round lets the server handle events for up to 5 ms, then drains the socket into
    // received_; done is checked first, so a condition already true returns without running the
    // loop, and recv returning 0 marks the stream ended.
    void wait(const std::function<bool()>& done, double seconds = 5, bool read = true) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < qint64(seconds * 1000)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!read)
                continue;
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0)
                received_.append(buffer, std::size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != ENOTCONN))
                ended_ = true;
        }
    }

    int fd_ = -1;
    std::string received_;
    bool ended_ = false;
    // Built with the same arguments as the reader created fresh after a close.
    ws::FrameReader reader_{1 << 20, false};
};

class TransportTest : public ::testing::Test {
protected:
    TransportTest() {
        app();
        ServerOptions options;
        // Port 0 lets the system choose a free port, read back through port(); the 0.5 s join time
        // cuts unfinished handshakes well within the tests' waits.
        options.port = 0;
        options.lobby.joinTimeout = 0.5;
        server_ = std::make_unique<RoomServer>(test::hall(), options);
        EXPECT_TRUE(server_->listen()) << server_->errorString().toStdString();
    }

    quint16 port() const { return server_->port(); }

    std::unique_ptr<RoomServer> server_;
};

const std::string kJoin = R"({"op":"join","protocol":1,"name":"Raw","room":""})";

// Upgrades, joins (creates a room for "") and returns the server's first answer.
std::string join(RawClient& c, const std::string& room) {
    c.upgrade();
    c.send(masked(Opcode::text, R"({"op":"join","protocol":1,"name":"Raw","room":")" + room + "\"}"));
    // Skips state frames, so the first other answer, a welcome or an error, is returned.
    return c.frameOtherThanState();
}

bool welcomed(const std::string& frame) {
    // A welcome is a text frame whose JSON object begins with an id field.
    return frame.rfind("text:{\"id\":", 0) == 0;
}

TEST_F(TransportTest, FragmentedJoinWithPingIsWelcomed) {
    RawClient c(port());
    EXPECT_EQ(c.upgrade().rfind("HTTP/1.1 101", 0), 0u);
    // The ping sits between fragments of the join, and the final fragment goes in a second send,
    // so the server must hold the partial message across reads and answer the ping meanwhile.
    c.send(masked(Opcode::text, kJoin.substr(0, 10), false) + masked(Opcode::ping, "are you there") +
           masked(Opcode::continuation, kJoin.substr(10, 20), false));
    c.send(masked(Opcode::continuation, kJoin.substr(30)));
    EXPECT_EQ(c.frame(), "pong:are you there");
    EXPECT_EQ(c.frame().rfind("text:{\"id\":", 0), 0u) << "the welcome";
    EXPECT_EQ(c.frame().rfind("text:{\"events\":", 0), 0u) << "then states";
    c.send(masked(Opcode::close, "\x03\xe8"s));
    EXPECT_EQ(c.frameOtherThanState(), "close:1000");
    EXPECT_TRUE(c.ended());
    EXPECT_EQ(server_->lobby().clientCount(), 0u);
}

TEST_F(TransportTest, ShuttingDownSaysGoingAway) {
    RawClient c(port());
    c.upgrade();
    c.send(masked(Opcode::text, kJoin));
    EXPECT_EQ(c.frame().rfind("text:{\"id\":", 0), 0u);
    // Destroying the server shuts it down; the client then reads the close frame sent on the way
    // out.
    server_.reset();
    EXPECT_EQ(c.frameOtherThanState(), "close:1001");
}

TEST_F(TransportTest, PingFloodFromAClientThatDoesNotReadIsCut) {
    // Before its join nothing else would end it for a long time: no states go to it yet.
    ServerOptions options;
    options.port = 0;
    // A 60 s join time keeps the join time-out from ending this connection, so only the server's
    // own limit on unsent pongs can cut it.
    options.lobby.joinTimeout = 60;
    server_ = std::make_unique<RoomServer>(test::hall(), options);
    ASSERT_TRUE(server_->listen());
    // A 4096-byte receive buffer fills quickly, pushing the unread pongs back into the server.
    RawClient c(port(), 4096);
    c.upgrade();
    // Every ping asks for a pong; unread, they would pile up in the server without end.
    EXPECT_TRUE(c.flood(masked(Opcode::ping, std::string(125, 'p')), 5));
    QCoreApplication::processEvents();
    // One more round of events lets the server finish dropping the client before the lobby is
    // counted.
    EXPECT_EQ(server_->lobby().clientCount(), 0u);
}

TEST_F(TransportTest, FaultyFramesCloseWithTheirCode) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string answer;
    };
    // The oversized case sends only the first 8 bytes, the header with its extended length and
    // mask key, so the refusal must follow from the declared size alone; bad JSON gets an error
    // message instead of a close.
    const std::vector<Case> cases = {
        {"invalid UTF-8", masked(Opcode::text, "{\"op\":\"\xc3(\"}"), "close:1007"},
        {"unmasked", ws::frame(Opcode::text, kJoin), "close:1002"},
        {"declared over 16 KiB, nothing sent after the header",
         masked(Opcode::text, std::string(17000, 'x')).substr(0, 8), "close:1009"},
        {"bad JSON", masked(Opcode::text, "{not json"),
         "text:{\"message\":\"Unsupported protocol.\",\"op\":\"error\"}"},
        {"reserved opcode", masked(Opcode(11), "x"), "close:1002"},
    };
    // A fresh client per case, each closed as it leaves scope, so the lobby count afterwards shows
    // that no connection lingers.
    for (const Case& c : cases) {
        RawClient client(port());
        client.upgrade();
        client.send(c.bytes);
        EXPECT_EQ(client.frame(), c.answer) << c.what;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(server_->lobby().clientCount(), 0u);
}

TEST_F(TransportTest, BadHandshakesAreAnsweredAndHungUp) {
    struct Case {
        const char* what;
        std::string request;
        std::string status;
    };
    // The header-flood request never ends its head, and substr(13) drops "GET /arena/ws" so the
    // rest of kUpgrade follows the wrong path.
    const std::vector<Case> cases = {
        {"TLS on the plain port", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s, "HTTP/1.1 400"},
        {"header flood", "GET /arena/ws HTTP/1.1\r\nX: " + std::string(20000, 'a'), "HTTP/1.1 431"},
        {"old version",
         "GET /arena/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
         "HTTP/1.1 426"},
        {"a path not served", "GET /wrong" + kUpgrade.substr(13),
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0"},
    };
    for (const Case& c : cases) {
        RawClient client(port());
        EXPECT_EQ(client.upgrade(c.request).rfind(c.status, 0), 0u) << c.what;
        EXPECT_TRUE(client.ended()) << c.what;
    }

    // A connection that never finishes its request is cut when the join time runs out.
    RawClient halfOpen(port());
    halfOpen.send("GET /arena/ws HTTP/1.1\r\n");
    // Still open after 0.2 s but cut within 3 s, by the fixture's 0.5 s join time.
    EXPECT_FALSE(halfOpen.ended(0.2));
    EXPECT_TRUE(halfOpen.ended(3));

    RawClient fine(port());
    EXPECT_EQ(fine.upgrade().rfind("HTTP/1.1 101", 0), 0u) << "the server still takes clients";
}

TEST_F(TransportTest, OneAddressAtItsLimitsLeavesOtherAddressesServed) {
    ServerOptions options;
    options.port = 0;
    options.lobby.maxConnectionsPerAddress = 3;
    options.lobby.maxRoomsPerAddress = 2;
    options.lobby.joinTimeout = 60; // silent connections stay in their handshake throughout
    server_ = std::make_unique<RoomServer>(test::hall(), options);
    ASSERT_TRUE(server_->listen());
    const std::string tooManyRooms =
        R"(text:{"message":"Too many rooms opened from your address.","op":"error"})";
    const std::string tooManyConnections =
        R"(text:{"message":"Too many connections from your address.","op":"error"})";

    // 127.0.0.2 opens its two rooms; a third is refused, but joining one is not.
    RawClient a1(port(), 0, "127.0.0.2"), a2(port(), 0, "127.0.0.2"), a3(port(), 0, "127.0.0.2");
    const std::string welcome = join(a1, "");
    ASSERT_TRUE(welcomed(welcome)) << welcome;
    // The room code from the welcome's room field lets a4 join that room instead of creating one.
    const std::string code = nlohmann::json::parse(welcome.substr(5))["room"];
    EXPECT_TRUE(welcomed(join(a2, "")));
    // A third room from the same address is refused with an error text and then a 1008 close,
    // while joining an existing room is not limited.
    EXPECT_EQ(join(a3, ""), tooManyRooms);
    EXPECT_EQ(a3.frame(), "close:1008");
    RawClient a4(port(), 0, "127.0.0.2");
    EXPECT_TRUE(welcomed(join(a4, code)));

    // Its fourth connection is refused right after the handshake.
    RawClient a5(port(), 0, "127.0.0.2");
    // The handshake still completes; the refusal comes afterwards as an error text and a 1008
    // close.
    EXPECT_EQ(a5.upgrade().rfind("HTTP/1.1 101", 0), 0u);
    EXPECT_EQ(a5.frame(), tooManyConnections);
    EXPECT_EQ(a5.frame(), "close:1008");

    RawClient b(port(), 0, "127.0.0.3");
    EXPECT_TRUE(welcomed(join(b, ""))) << "another address is served";

    // Once a2 leaves, its room closes and 127.0.0.2 may open another.
    a2.send(masked(Opcode::close, "\x03\xe8"s));
    // With its only client gone the room closes, freeing a room place for 127.0.0.2.
    EXPECT_EQ(a2.frameOtherThanState(), "close:1000");
    RawClient a6(port(), 0, "127.0.0.2");
    EXPECT_TRUE(welcomed(join(a6, "")));

    // Connections that never send their request hold places of their own, as many again.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 3; ++i)
        silent.push_back(std::make_unique<RawClient>(port(), 0, "127.0.0.4"));
    RawClient oneTooMany(port(), 0, "127.0.0.4");
    // A fourth connection from that address is ended before any request, while the three silent
    // ones stay open.
    EXPECT_TRUE(oneTooMany.ended());
    for (const auto& s : silent)
        EXPECT_FALSE(s->ended(0.05));
    RawClient c(port(), 0, "127.0.0.3");
    EXPECT_EQ(c.upgrade().rfind("HTTP/1.1 101", 0), 0u) << "another address still gets through";
}

} // namespace
