#include "net/arena_network.h"

#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <utility>

namespace arena {
namespace {

const QString kDefaultEndpoint = QStringLiteral("ws://localhost:8787/arena/ws");
const QString kInvalidResponse = QStringLiteral("Invalid server response");
const QString kLostPrefix = QStringLiteral("Connection lost: ");

// Input goes out 30 times a second; while the socket is still opening only the first frames matter.
constexpr std::size_t kMaxPending = 64;
// Texts from the server end up in one-line labels.
constexpr qsizetype kMaxServerText = 200;
constexpr qsizetype kMaxRoomText = 32;

QString bounded(QString text, qsizetype limit) {
    if (text.size() > limit) {
        text.truncate(limit);
        text += QChar(0x2026);
    }
    return text;
}

// True when arrays and objects nest deeper than `limit` anywhere in the text (strings skipped).
bool nestsDeeperThan(const QByteArray& bytes, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

QString roomText(const nlohmann::json& value) {
    if (value.is_string())
        return bounded(QString::fromStdString(value.get<std::string>()), kMaxRoomText);
    if (value.is_number())
        return QString::fromStdString(value.dump());
    return {};
}

} // namespace

ArenaNetwork::ArenaNetwork(QObject* parent)
    : QObject(parent) {}

ArenaNetwork::~ArenaNetwork() {
    closed_ = true;
    releaseSocket();
}

QUrl ArenaNetwork::endpoint() {
    const QString configured = qEnvironmentVariable("ARENA_WS_URL");
    return QUrl(configured.isEmpty() ? kDefaultEndpoint : configured);
}

void ArenaNetwork::connectName(const QString& name, const QString& room) {
    releaseSocket();
    closed_ = false;
    inbox_.clear();
    pending_.clear();
    url_ = endpoint();

    // No parent: a socket being closed finishes its closing handshake even when this client is
    // released right after close().
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, nullptr);
    socket_->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    socket_->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    QWebSocket* socket = socket_;
    connect(socket, &QWebSocket::connected, this, &ArenaNetwork::flushPending);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        arrive({text.toUtf8(), false, {}});
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        arrive({bytes, false, {}});
    });
    // The socket error and the close may come in either order; the server's own reason, when it
    // gave one, says more than "remote host closed".
    const auto lostWith = [this, socket] {
        QString why = socket->closeReason();
        if (why.isEmpty())
            why = socket->error() != QAbstractSocket::UnknownSocketError
                      ? socket->errorString()
                      : QStringLiteral("The server closed the connection.");
        arrive({{}, true, why});
    };
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, lostWith);
    connect(socket, &QWebSocket::disconnected, this, lostWith);
    // Timed on this client, not the socket: a released socket may outlive the client briefly.
    QTimer::singleShot(openTimeoutMs_, this, [this, socket] {
        if (socket_ == socket && socket->state() != QAbstractSocket::ConnectedState)
            arrive({{}, true, QStringLiteral("The room server did not answer in time.")});
    });

    const QString scheme = url_.scheme().toLower();
    if (!url_.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))) {
        // Reported from the event loop, like every other failure, once the owner has set onError.
        const QString text = QStringLiteral("\"%1\" is not a ws:// or wss:// address.").arg(url_.toString());
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                arrive({{}, true, text});
            },
            Qt::QueuedConnection);
    } else {
        socket->open(url_);
    }
    receive();
    send({{"op", "join"}, {"protocol", 1}, {"name", name.toStdString()}, {"room", room.toStdString()}});
}

void ArenaNetwork::send(const nlohmann::json& message) {
    if (closed_ || !socket_)
        return;
    QString text;
    try {
        text = QString::fromStdString(message.dump());
    } catch (const nlohmann::json::exception&) {
        return; // not serialisable (a string that is not UTF-8): dropped
    }
    if (socket_->state() == QAbstractSocket::ConnectedState) {
        socket_->sendTextMessage(text);
    } else if (pending_.size() < kMaxPending) {
        pending_.push_back(std::move(text));
    }
}

void ArenaNetwork::flushPending() {
    while (!closed_ && socket_ && !pending_.empty()) {
        socket_->sendTextMessage(pending_.front());
        pending_.pop_front();
    }
}

void ArenaNetwork::receive() {
    if (closed_)
        return;
    armed_ = true;
    // Handled from the event loop, so a burst of messages never recurses and a message is never
    // handed over from inside connectName or a callback.
    if (!inbox_.empty())
        QMetaObject::invokeMethod(this, &ArenaNetwork::pump, Qt::QueuedConnection);
}

void ArenaNetwork::arrive(Incoming incoming) {
    if (closed_)
        return;
    inbox_.push_back(std::move(incoming));
    if (armed_)
        QMetaObject::invokeMethod(this, &ArenaNetwork::pump, Qt::QueuedConnection);
}

void ArenaNetwork::pump() {
    if (closed_ || !armed_ || inbox_.empty())
        return;
    armed_ = false;
    const Incoming incoming = std::move(inbox_.front());
    inbox_.pop_front();
    handle(incoming);
}

void ArenaNetwork::handle(const Incoming& incoming) {
    if (incoming.failed) {
        fail(kLostPrefix + incoming.error);
        return;
    }
    if (incoming.bytes.size() > kMaxMessageBytes || nestsDeeperThan(incoming.bytes, kMaxNesting)) {
        fail(kInvalidResponse);
        return;
    }
    const nlohmann::json message =
        nlohmann::json::parse(incoming.bytes.cbegin(), incoming.bytes.cend(), nullptr,
                              /*allow_exceptions=*/false);
    if (!message.is_object()) {
        fail(kInvalidResponse);
        return;
    }
    const QPointer<ArenaNetwork> self(this);
    const auto op = message.find("op");
    if (op != message.end() && *op == "welcome") {
        const auto id = message.find("id");
        playerID_ = id != message.end() ? *id : nlohmann::json();
        const auto room = message.find("room");
        room_ = room != message.end() ? roomText(*room) : QString();
        // A copy, so the callback may replace or clear the member while it runs.
        if (const MessageCallback callback = onWelcome)
            callback(message);
    } else if (op != message.end() && *op == "state") {
        if (const MessageCallback callback = onState)
            callback(message);
    } else if (op != message.end() && *op == "error") {
        const auto text = message.find("message");
        fail(text != message.end() && text->is_string()
                 ? bounded(QString::fromStdString(text->get<std::string>()), kMaxServerText)
                 : kInvalidResponse);
        return;
    }
    if (self)
        receive();
}

void ArenaNetwork::close() {
    if (closed_)
        return;
    closed_ = true;
    armed_ = false;
    inbox_.clear();
    pending_.clear();
    releaseSocket();
}

void ArenaNetwork::fail(const QString& message) {
    if (closed_)
        return;
    close();
    if (const ErrorCallback callback = onError)
        callback(message);
}

void ArenaNetwork::releaseSocket() {
    QWebSocket* socket = std::exchange(socket_, nullptr);
    if (!socket)
        return;
    disconnect(socket, nullptr, this, nullptr);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->close(QWebSocketProtocol::CloseCodeNormal);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        // A server that never answers the close frame does not keep the socket forever.
        QTimer::singleShot(3000, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace arena
