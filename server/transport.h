#pragma once

// What the room server needs from a WebSocket transport: connections that come and go, their
// messages, and sending texts and closes to them. Two implement it: our own epoll transport for
// plain ws (every client's frames cost a few microseconds there), and Qt's WebSocket server for
// wss. Both refuse the same connections with the same log lines, and leave the limits on any one
// address to the room server, telling it who each connection comes from.

#include "rooms/lobby.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace arena::server {

constexpr char kWebSocketPath[] = "/arena/ws";
// A client that leaves this much unsent has stopped reading; holding more would let it grow the
// server's memory without bound.
constexpr std::size_t kMaxBacklogBytes = 1 << 20;
// Connections beyond the rooms' seats are clients that will never get one.
constexpr std::size_t kSpareConnections = 256;
// How long a closed connection may take to answer the close before it is cut.
constexpr double kCloseGraceSeconds = 2.0;

void logLine(std::string_view line);

// Where a connection comes from.
struct Peer {
    QHostAddress address; // an IPv4 client on a dual-stack socket as plain IPv4
    quint16 port = 0;
};

Peer peerOf(const QHostAddress& address, quint16 port);

// "ADDRESS:PORT", for the log.
std::string peerText(const Peer& peer);

// Held by a connection while its handshake runs: the room server counts the handshake against
// the peer's address until the transport lets go of it.
using HandshakeSlot = std::shared_ptr<void>;

// "connection from PEER refused: WHY"
void logRefused(std::string_view peer, std::string_view why);

// "close code N" and the reason when there is one: how a connection ended, for the log.
std::string closeDescription(int code, std::string_view reason);

class Transport {
public:
    // The room server's side. No call into it happens from inside a send(), close() or abort().
    class Handler {
    public:
        // A connection came in and its handshake begins. Nothing returned refuses it there and
        // then; otherwise the transport holds the slot until the handshake has ended, either way.
        virtual HandshakeSlot handshaking(const Peer& peer) = 0;
        virtual void connected(ClientId id, const Peer& peer) = 0;
        virtual void received(ClientId id, std::string_view message) = 0;
        // The connection ended from the client's side or by a transport fault; not after close()
        // or abort().
        virtual void disconnected(ClientId id, const std::string& reason) = 0;
        // The last byte of a frame sent with this stamp went to the kernel.
        virtual void written(std::uint64_t stamp) = 0;
        // Called between batches of reads, so a tick that fell due meanwhile runs first.
        virtual void yield() = 0;

    protected:
        ~Handler() = default;
    };

    virtual ~Transport() = default;

    virtual bool listen(const QHostAddress& host, quint16 port) = 0;
    virtual QString errorString() const = 0;
    virtual QHostAddress address() const = 0;
    virtual quint16 port() const = 0;

    // Bytes given to send() for the client that the kernel has not taken yet.
    virtual std::size_t backlog(ClientId id) const = 0;
    // One text frame. stamp (non-zero) is handed to written() once the frame left.
    virtual void send(ClientId id, const std::shared_ptr<const std::string>& text, std::uint64_t stamp) = 0;
    // A close frame, then the connection ends once the client answers or the grace runs out.
    virtual void close(ClientId id, int code) = 0;
    // Cut at once.
    virtual void abort(ClientId id) = 0;
    // Pushes out what send() left queued, where the transport queues.
    virtual void flushAll() = 0;
};

struct TransportOptions {
    std::size_t maxConnections = 0;
    double handshakeTimeout = 10.0; // seconds
};

// Plain ws on epoll, watched by the Qt event loop through a single descriptor.
std::unique_ptr<Transport> makeEpollTransport(Transport::Handler& handler, const TransportOptions& options);

// wss through Qt's WebSocket server.
std::unique_ptr<Transport> makeQtTransport(Transport::Handler& handler, const TransportOptions& options,
                                           const QSslConfiguration& tls);

} // namespace arena::server
