// wss through Qt's WebSocket server: TLS comes with it, at Qt's cost per frame, which is fine for
// the few rooms a secure endpoint serves in practice. The listening socket is ours, though:
// QWebSocketServer upgrades a request for any path, so each request head is read here first, by
// the same reader as plain ws, and only an upgrade to /arena/ws is handed on to Qt.

#include "server/transport.h"
#include "server/websocket.h"

#include <QHash>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace arena::server {
namespace {

// Hands each accepted descriptor over instead of queueing a socket for it.
class Listener final : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    std::function<void(qintptr)> incoming;

protected:
    void incomingConnection(qintptr descriptor) override { incoming(descriptor); }
};

// A close that the other side may answer within the grace, or not.
template <class Socket>
void closeLater(Socket* socket) {
    QTimer::singleShot(int(kCloseGraceSeconds * 1000), socket, [socket] { socket->abort(); });
    QObject::connect(socket, &Socket::disconnected, socket, &QObject::deleteLater);
}

class QtTransport final : public QObject, public Transport {
public:
    QtTransport(Handler& handler, const TransportOptions& options, const QSslConfiguration& tls)
        : handler_(handler)
        , options_(options)
        , tlsConfiguration_(tls)
        , listener_(new Listener(this))
        , server_(
              new QWebSocketServer(QStringLiteral("orvex-room-server"), QWebSocketServer::SecureMode, this)) {
        listener_->incoming = [this](qintptr descriptor) { accept(descriptor); };
        connect(listener_, &QTcpServer::acceptError, this, [](QAbstractSocket::SocketError error) {
            logLine(QStringLiteral("accept failed: %1").arg(error).toStdString());
        });
        connect(server_, &QWebSocketServer::newConnection, this, &QtTransport::acceptConnections);
        connect(server_, &QWebSocketServer::serverError, this, [this](QWebSocketProtocol::CloseCode code) {
            logLine(QStringLiteral("handshake refused (%1): %2")
                        .arg(int(code))
                        .arg(server_->errorString())
                        .toStdString());
        });
        // Qt answers pings by itself, so a client that pings without reading grows its queue
        // even when no state goes to it; the room server only looks when it sends.
        backlogCheck_.setInterval(250);
        connect(&backlogCheck_, &QTimer::timeout, this, &QtTransport::cutStalledReaders);
        backlogCheck_.start();
    }

    ~QtTransport() override {
        // The sockets still in their handshake go with this object, and must not be dropped as
        // they go.
        for (auto& [socket, pending] : handshakes_)
            delete pending.watch;
    }

    bool listen(const QHostAddress& host, quint16 port) override {
        if (!listener_->listen(host, port))
            return false;
        // States are small and must not wait behind the client's delayed acknowledgements.
        // Accepted connections inherit this.
        const int noDelay = 1;
        if (setsockopt(int(listener_->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay,
                       sizeof noDelay) != 0)
            logLine(std::string("TCP_NODELAY not set: ") + std::strerror(errno));
        return true;
    }
    QString errorString() const override { return listener_->errorString(); }
    QHostAddress address() const override { return listener_->serverAddress(); }
    quint16 port() const override { return listener_->serverPort(); }

    std::size_t backlog(ClientId id) const override {
        const QWebSocket* socket = sockets_.value(id);
        return socket ? unsent(id, *socket) : 0;
    }

    void send(ClientId id, const std::shared_ptr<const std::string>& text, std::uint64_t stamp) override {
        QWebSocket* socket = sockets_.value(id);
        if (!socket)
            return;
        // A room's snapshot goes to all its members; convert the shared text once.
        if (text != lastText_) {
            lastText_ = text;
            lastQText_ = QString::fromUtf8(text->data(), qsizetype(text->size()));
        }
        socket->sendTextMessage(lastQText_);
        if (stamp)
            socket->setProperty("stamp", QVariant::fromValue<qulonglong>(stamp));
    }

    void close(ClientId id, int code) override {
        QWebSocket* socket = sockets_.take(id);
        tls_.remove(id);
        if (!socket)
            return;
        socket->close(QWebSocketProtocol::CloseCode(code));
        closeLater(socket);
    }

    void abort(ClientId id) override {
        tls_.remove(id);
        if (QWebSocket* socket = sockets_.take(id)) {
            socket->abort();
            socket->deleteLater();
        }
    }

    void flushAll() override {
        for (QWebSocket* socket : std::as_const(sockets_))
            if (socket->bytesToWrite() > 0)
                socket->flush();
    }

private:
    // A connection from its accept until Qt has made a WebSocket of it.
    struct Handshaking {
        Peer from;
        std::string peer; // for the log
        HandshakeSlot slot;
        // Parent of this stage's signal connections and its deadline; deleted at the hand-over.
        QObject* watch = nullptr;
        bool handedOver = false;
    };

    // What the socket holds for the client: QWebSocket counts only the bytes not yet encrypted,
    // while an unread client's backlog piles up after encryption, in the TLS socket underneath.
    std::size_t unsent(ClientId id, const QWebSocket& socket) const {
        qint64 bytes = socket.bytesToWrite();
        if (const QSslSocket* tls = tls_.value(id))
            bytes += tls->encryptedBytesToWrite();
        return std::size_t(std::max<qint64>(bytes, 0));
    }

    void cutStalledReaders() {
        std::vector<ClientId> stalled;
        for (auto it = sockets_.cbegin(); it != sockets_.cend(); ++it)
            if (unsent(it.key(), *it.value()) > kMaxBacklogBytes)
                stalled.push_back(it.key());
        for (const ClientId id : stalled) {
            abort(id);
            handler_.disconnected(id, "stopped reading (send backlog over 1 MiB)");
        }
    }

    void accept(qintptr descriptor) {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            logLine("accept failed: " + socket->errorString().toStdString());
            ::close(int(descriptor));
            delete socket;
            return;
        }
        const Peer from = peerOf(socket->peerAddress(), socket->peerPort());
        const std::string peer = peerText(from);
        const bool full = std::size_t(sockets_.size()) + handshakes_.size() >= options_.maxConnections;
        if (full)
            logRefused(peer, "too many connections");
        HandshakeSlot slot = full ? nullptr : handler_.handshaking(from);
        if (!slot) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        auto* watch = new QObject(socket);
        handshakes_[socket] = Handshaking{from, peer, std::move(slot), watch, false};
        // However the socket ends, in its handshake or after the hand-over, it is forgotten.
        connect(socket, &QObject::destroyed, this, [this, socket] { handshakes_.erase(socket); });
        connect(socket, &QAbstractSocket::disconnected, watch, [this, socket] { drop(socket); });
        connect(socket, &QAbstractSocket::errorOccurred, watch,
                [this, socket, peer](QAbstractSocket::SocketError error) {
                    if (error == QAbstractSocket::SslHandshakeFailedError)
                        logRefused(peer, "TLS handshake failed: " + socket->errorString().toStdString());
                    drop(socket);
                });
        connect(socket, &QIODevice::readyRead, watch, [this, socket] { readHead(socket); });
        // The handshake, TLS and HTTP together, is the first part of joining and gets the same time.
        QTimer::singleShot(int(std::clamp(options_.handshakeTimeout, 0.1, 86400.0) * 1000), watch,
                           [this, socket, peer] {
                               logRefused(peer, "no WebSocket handshake in time");
                               drop(socket);
                           });
        socket->setSslConfiguration(tlsConfiguration_);
        socket->startServerEncryption();
    }

    // Ends this stage's watch; false when it had ended already. The watch goes later, as this may
    // run inside one of its own connections.
    bool endWatch(QSslSocket* socket) {
        const auto it = handshakes_.find(socket);
        if (it == handshakes_.end() || !it->second.watch)
            return false;
        std::exchange(it->second.watch, nullptr)->deleteLater();
        return true;
    }

    // Cuts a connection still in its handshake.
    void drop(QSslSocket* socket) {
        if (!endWatch(socket))
            return;
        socket->abort();
        socket->deleteLater();
    }

    // The request head is peeked, not read: Qt reads it again when it takes the socket over.
    void readHead(QSslSocket* socket) {
        const QByteArray bytes = socket->peek(qint64(ws::kMaxHandshakeBytes));
        const ws::Handshake h =
            ws::readHandshake(std::string_view(bytes.constData(), std::size_t(bytes.size())), kWebSocketPath);
        if (h.status == ws::Handshake::Status::incomplete || !endWatch(socket))
            return;
        Handshaking& pending = handshakes_.at(socket);
        if (h.status == ws::Handshake::Status::refused) {
            logRefused(pending.peer, h.error);
            handshakes_.erase(socket);
            socket->write(h.response.data(), qint64(h.response.size()));
            socket->disconnectFromHost();
            closeLater(socket);
            return;
        }
        pending.handedOver = true;
        server_->handleConnection(socket);
    }

    // The TLS socket a new WebSocket was made from.
    QSslSocket* tlsSocketOf(const QWebSocket& socket) {
        for (auto& [tls, pending] : handshakes_)
            if (pending.handedOver && tls->peerPort() == socket.peerPort() &&
                tls->peerAddress() == socket.peerAddress())
                return tls;
        return nullptr;
    }

    void acceptConnections() {
        while (server_->hasPendingConnections()) {
            QWebSocket* socket = server_->nextPendingConnection();
            if (!socket)
                break;
            socket->setParent(this);
            Peer from = peerOf(socket->peerAddress(), socket->peerPort());
            QSslSocket* tls = tlsSocketOf(*socket);
            if (tls) {
                // Kept with its WebSocket: a server shutting down sends its going-away closes
                // through it.
                tls->setParent(socket);
                from = handshakes_.at(tls).from;
                handshakes_.erase(tls); // the handshake is over
            }
            socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
            socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
            // When a stamped state has left the process; Qt says so per write, not per frame.
            connect(socket, &QWebSocket::bytesWritten, this, [this, socket] {
                if (const auto stamp = socket->property("stamp").toULongLong()) {
                    socket->setProperty("stamp", QVariant());
                    handler_.written(stamp);
                }
            });
            const ClientId id = nextId_++;
            sockets_.insert(id, socket);
            tls_.insert(id, tls);
            connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
                const QByteArray bytes = text.toUtf8();
                handler_.received(id, std::string_view(bytes.constData(), std::size_t(bytes.size())));
            });
            connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray& bytes) {
                handler_.received(id, std::string_view(bytes.constData(), std::size_t(bytes.size())));
            });
            connect(socket, &QWebSocket::disconnected, this, [this, id] {
                QWebSocket* gone = sockets_.take(id);
                tls_.remove(id);
                if (!gone)
                    return;
                const QByteArray reason = gone->closeReason().toUtf8();
                gone->deleteLater();
                handler_.disconnected(
                    id, closeDescription(int(gone->closeCode()),
                                         std::string_view(reason.constData(), std::size_t(reason.size()))));
            });
            handler_.connected(id, from);
        }
    }

    Handler& handler_;
    TransportOptions options_;
    QSslConfiguration tlsConfiguration_;
    Listener* listener_;
    QWebSocketServer* server_; // never listens: it upgrades the sockets handed to it
    std::unordered_map<QSslSocket*, Handshaking> handshakes_;
    QHash<ClientId, QWebSocket*> sockets_;
    QHash<ClientId, QPointer<QSslSocket>> tls_;
    ClientId nextId_ = 1;
    std::shared_ptr<const std::string> lastText_; // held, so its address cannot be reused meanwhile
    QString lastQText_;
    QTimer backlogCheck_;
};

} // namespace

std::unique_ptr<Transport> makeQtTransport(Transport::Handler& handler, const TransportOptions& options,
                                           const QSslConfiguration& tls) {
    return std::make_unique<QtTransport>(handler, options, tls);
}

} // namespace arena::server
