// wss through Qt's WebSocket server: TLS comes with it, at Qt's cost per frame, which is fine for
// the few rooms a secure endpoint serves in practice.

#include "server/transport.h"

#include <QHash>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <vector>

namespace arena::server {
namespace {

class QtTransport final : public QObject, public Transport {
public:
    QtTransport(Handler& handler, const TransportOptions& options, const QSslConfiguration& tls)
        : handler_(handler)
        , options_(options)
        , server_(
              new QWebSocketServer(QStringLiteral("orvex-room-server"), QWebSocketServer::SecureMode, this)) {
        server_->setSslConfiguration(tls);
        // The handshake is the first part of joining and gets the same time (a busy client, such
        // as an editor rendering in software, may need more than the default's ten seconds).
        server_->setHandshakeTimeout(int(std::clamp(options_.handshakeTimeout, 0.1, 86400.0) * 1000));
        connect(server_, &QWebSocketServer::newConnection, this, &QtTransport::acceptConnections);
        connect(server_, &QWebSocketServer::serverError, this, [this](QWebSocketProtocol::CloseCode code) {
            logLine(QStringLiteral("handshake refused (%1): %2")
                        .arg(int(code))
                        .arg(server_->errorString())
                        .toStdString());
        });
        connect(server_, &QWebSocketServer::acceptError, this, [](QAbstractSocket::SocketError error) {
            logLine(QStringLiteral("accept failed: %1").arg(error).toStdString());
        });
        // Qt answers pings by itself, so a client that pings without reading grows its queue
        // even when no state goes to it; the room server only looks when it sends.
        backlogCheck_.setInterval(250);
        connect(&backlogCheck_, &QTimer::timeout, this, &QtTransport::cutStalledReaders);
        backlogCheck_.start();
    }

    bool listen(const QHostAddress& host, quint16 port) override {
        if (!server_->listen(host, port))
            return false;
        // States are small and must not wait behind the client's delayed acknowledgements.
        // Accepted connections inherit this.
        const int noDelay = 1;
        if (setsockopt(int(server_->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay,
                       sizeof noDelay) != 0)
            logLine(std::string("TCP_NODELAY not set: ") + std::strerror(errno));
        return true;
    }
    QString errorString() const override { return server_->errorString(); }
    QHostAddress address() const override { return server_->serverAddress(); }
    quint16 port() const override { return server_->serverPort(); }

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
    // What the socket holds for the client: QWebSocket counts only the bytes not yet encrypted,
    // while an unread client's backlog piles up after encryption, in the TLS socket underneath.
    std::size_t unsent(ClientId id, const QWebSocket& socket) const {
        qint64 bytes = socket.bytesToWrite();
        if (const QSslSocket* tls = tls_.value(id))
            bytes += tls->encryptedBytesToWrite();
        return std::size_t(std::max<qint64>(bytes, 0));
    }

    // The TLS socket under a new WebSocket: Qt keeps it among the server's children and does not
    // hand it out, so it is found by its peer.
    QSslSocket* tlsSocketOf(const QWebSocket& socket) const {
        for (QSslSocket* tls : server_->findChildren<QSslSocket*>())
            if (tls->peerPort() == socket.peerPort() && tls->peerAddress() == socket.peerAddress())
                return tls;
        return nullptr;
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

    static void closeLater(QWebSocket* socket) {
        QTimer::singleShot(int(kCloseGraceSeconds * 1000), socket, [socket] { socket->abort(); });
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    }

    void acceptConnections() {
        while (server_->hasPendingConnections()) {
            QWebSocket* socket = server_->nextPendingConnection();
            if (!socket)
                break;
            socket->setParent(this);
            const std::string peer = QStringLiteral("%1:%2")
                                         .arg(socket->peerAddress().toString())
                                         .arg(socket->peerPort())
                                         .toStdString();
            const bool full = std::size_t(sockets_.size()) >= options_.maxConnections;
            if (socket->requestUrl().path() != QLatin1String(kWebSocketPath) || full) {
                logRefused(peer, full ? std::string("too many connections")
                                      : "path " + socket->requestUrl().path().toStdString());
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
                closeLater(socket);
                continue;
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
            tls_.insert(id, tlsSocketOf(*socket));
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
            handler_.connected(id, peer);
        }
    }

    Handler& handler_;
    TransportOptions options_;
    QWebSocketServer* server_;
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
