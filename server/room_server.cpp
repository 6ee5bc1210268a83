#include "server/room_server.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace arena::server {
namespace {

constexpr char kPath[] = "/arena/ws";
// A client that leaves this much unsent has stopped reading; holding more would let it grow the
// server's memory without bound.
constexpr qint64 kMaxBacklogBytes = 1 << 20;
// Connections beyond the rooms' seats are clients that will never get one.
constexpr std::size_t kSpareConnections = 256;
constexpr int kCloseGraceMillis = 2000;

void logLine(const QString& line) {
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

// CPU time of this thread: on a shared machine the wall time of a tick also counts the time the
// process waited for a core, which says nothing about the server's own cost.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Spread {
    double median, p99, max;
};

Spread spread(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::size_t(q * double(values.size() - 1))]; };
    return {at(0.5), at(0.99), values.back()};
}

} // namespace

RoomServer::RoomServer(std::shared_ptr<const Arena> arena, ServerOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , lobby_(std::move(arena), options_.lobby)
    , server_(new QWebSocketServer(
          QStringLiteral("orvex-room-server"),
          options_.tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this))
    , origin_(std::chrono::steady_clock::now()) {
    if (options_.tls)
        server_->setSslConfiguration(*options_.tls);
    // The handshake is the first part of joining and gets the same time (a busy client, such as an
    // editor rendering in software, may need more than the default's ten seconds when allowed).
    server_->setHandshakeTimeout(int(std::clamp(options_.lobby.joinTimeout, 0.1, 86400.0) * 1000));
    connect(server_, &QWebSocketServer::newConnection, this, &RoomServer::acceptConnections);
    connect(server_, &QWebSocketServer::serverError, this, [this](QWebSocketProtocol::CloseCode code) {
        logLine(QStringLiteral("handshake refused (%1): %2").arg(int(code)).arg(server_->errorString()));
    });
    connect(server_, &QWebSocketServer::acceptError, this, [](QAbstractSocket::SocketError error) {
        logLine(QStringLiteral("accept failed: %1").arg(error));
    });
    tickTimer_.setTimerType(Qt::PreciseTimer);
    tickTimer_.setSingleShot(true);
    connect(&tickTimer_, &QTimer::timeout, this, &RoomServer::runTicks);
    tickFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (tickFd_ >= 0) {
        tickNotifier_ = new QSocketNotifier(tickFd_, QSocketNotifier::Read, this);
        tickNotifier_->setEnabled(false);
        connect(tickNotifier_, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expirations = 0;
            if (read(tickFd_, &expirations, sizeof expirations) < 0 && errno != EAGAIN)
                logLine(QStringLiteral("tick timer: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            runTicks();
        });
    }
}

RoomServer::~RoomServer() {
    delete tickNotifier_;
    if (tickFd_ >= 0)
        ::close(tickFd_);
}

bool RoomServer::listen() {
    if (!server_->listen(options_.host, options_.port))
        return false;
    // States are small and must not wait: with Nagle's algorithm a state can sit behind the
    // client's delayed acknowledgement of the previous one. Accepted connections inherit this.
    const int noDelay = 1;
    if (setsockopt(int(server_->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0)
        logLine(QStringLiteral("TCP_NODELAY not set: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    origin_ = std::chrono::steady_clock::now();
    if (options_.statsInterval > 0 || options_.tickLog) {
        // The load bench reads this to place every tick's due time on its own clock.
        std::fprintf(
            stderr, "clock origin %lld ns\n",
            (long long)std::chrono::duration_cast<std::chrono::nanoseconds>(origin_.time_since_epoch())
                .count());
    }
    armTick();
    return true;
}

double RoomServer::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

QString RoomServer::errorString() const {
    return server_->errorString();
}

quint16 RoomServer::port() const {
    return server_->serverPort();
}

QString RoomServer::url() const {
    QString host = server_->serverAddress().toString();
    if (server_->serverAddress().protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    return QStringLiteral("%1://%2:%3%4").arg(options_.tls ? "wss" : "ws", host).arg(port()).arg(kPath);
}

void RoomServer::acceptConnections() {
    const std::size_t maxConnections = options_.lobby.maxRooms * kRoomCapacity + kSpareConnections;
    while (server_->hasPendingConnections()) {
        QWebSocket* socket = server_->nextPendingConnection();
        if (!socket)
            break;
        socket->setParent(this);
        const QString peer =
            QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        if (socket->requestUrl().path() != QLatin1String(kPath) ||
            std::size_t(sockets_.size()) >= maxConnections) {
            logLine(QStringLiteral("connection from %1 refused: %2")
                        .arg(peer, sockets_.size() >= qsizetype(maxConnections)
                                       ? QStringLiteral("too many connections")
                                       : "path " + socket->requestUrl().path()));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            QTimer::singleShot(kCloseGraceMillis, socket, [socket] { socket->abort(); });
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
        if (options_.tickLog) {
            // When the last of a tick's states has left the process: the server's share of a
            // state's delay ends there, the network's and the client's begins.
            connect(socket, &QWebSocket::bytesWritten, this, [this] {
                if (unwritten_ > 0 && --unwritten_ == 0)
                    std::fprintf(stderr, "sent %llu %.3f ms after due\n", (unsigned long long)unwrittenTick_,
                                 (now() - double(unwrittenTick_) * kTickSeconds) * 1000.0);
            });
        }
        const ClientId id = nextClient_++;
        sockets_.insert(id, socket);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, id](const QString& text) { onFrame(id, text.toUtf8()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, id](const QByteArray& bytes) { onFrame(id, bytes); });
        connect(socket, &QWebSocket::disconnected, this, [this, id] { onDisconnected(id); });
        lobby_.connect(id, now(), peer.toStdString());
    }
    flush();
}

void RoomServer::onFrame(ClientId id, const QByteArray& bytes) {
    lobby_.handleMessage(id, std::string_view(bytes.constData(), std::size_t(bytes.size())), now());
    flush();
}

void RoomServer::onDisconnected(ClientId id) {
    QWebSocket* socket = sockets_.take(id);
    if (!socket)
        return;
    QString reason = QStringLiteral("close code %1").arg(int(socket->closeCode()));
    if (!socket->closeReason().isEmpty())
        reason += " " + socket->closeReason();
    lobby_.disconnect(id, reason.toStdString());
    socket->deleteLater();
    flush();
}

void RoomServer::flush() {
    // A room's snapshot goes to all its members; convert the shared text once.
    const std::string* lastText = nullptr;
    QString lastQText;
    // A local batch, so a flush that a socket's signal starts inside this loop cannot clear it.
    std::vector<Outgoing> batch = std::exchange(outgoing_, {});
    lobby_.takeOutgoing(batch);
    for (const Outgoing& out : batch) {
        QWebSocket* socket = sockets_.value(out.client);
        if (!socket)
            continue;
        if (out.closeCode) {
            sockets_.remove(out.client);
            socket->close(QWebSocketProtocol::CloseCode(out.closeCode));
            QTimer::singleShot(kCloseGraceMillis, socket, [socket] { socket->abort(); });
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        if (socket->bytesToWrite() > kMaxBacklogBytes) {
            sockets_.remove(out.client);
            lobby_.disconnect(out.client, "stopped reading (send backlog over 1 MiB)");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (out.text.get() != lastText) {
            lastText = out.text.get();
            lastQText = QString::fromUtf8(lastText->data(), qsizetype(lastText->size()));
        }
        socket->sendTextMessage(lastQText);
        ++sentInFlush_;
    }
    batch.clear(); // drops the texts; the memory is kept for the next flush
    outgoing_ = std::move(batch);
}

void RoomServer::runTicks() {
    const double start = now();
    const auto due = std::uint64_t(start / kTickSeconds);
    // After a stall (a stopped process, an overloaded machine) the missed steps are made up, but
    // only a few, and in one go: the rooms step once per missed tick and send a single state, so
    // clients never get a burst of snapshots. A longer stall is skipped.
    constexpr std::uint64_t kMaxCatchUp = 3;
    if (due > ticksDone_ + kMaxCatchUp) {
        skippedTicks_ += due - ticksDone_ - kMaxCatchUp;
        ticksDone_ = due - kMaxCatchUp;
    }
    if (due > ticksDone_) {
        const std::uint64_t steps = due - ticksDone_;
        const double late = start - double(ticksDone_ + 1) * kTickSeconds;
        if (late > kTickSeconds)
            ++lateTicks_;
        caughtUpTicks_ += steps - 1;
        const double cpu = threadCpuSeconds();
        lobby_.tick(start, int(steps), due);
        sentInFlush_ = 0;
        unwritten_ = 0;
        flush();
        unwritten_ = sentInFlush_;
        unwrittenTick_ = due;
        const double wallMillis = (now() - start) * 1000.0;
        const double cpuMillis = (threadCpuSeconds() - cpu) * 1000.0;
        // The states go out now, ahead of the input frames waiting in the event loop: inputs are
        // only read at the next tick anyway, while every millisecond here is one a player sees.
        const double sendStart = now();
        for (QWebSocket* socket : std::as_const(sockets_))
            if (socket->bytesToWrite() > 0)
                socket->flush();
        const double sendMillis = (now() - sendStart) * 1000.0;
        ticksDone_ = due;
        // Kept only for a report that empties them; a server running for weeks must not collect
        // three figures a tick.
        if (options_.statsInterval > 0) {
            tickMillis_.push_back(wallMillis);
            tickCpuMillis_.push_back(cpuMillis);
            startLateMillis_.push_back(late * 1000.0);
        }
        if (options_.tickLog)
            std::fprintf(stderr, "tick %llu steps %llu late %.3f ms wall %.3f ms cpu %.3f ms send %.3f ms\n",
                         (unsigned long long)due, (unsigned long long)steps, late * 1000.0, wallMillis,
                         cpuMillis, sendMillis);
    }
    if (options_.statsInterval > 0 && now() - lastReport_ >= options_.statsInterval)
        reportStats();
    armTick();
}

void RoomServer::armTick() {
    const double due = double(ticksDone_ + 1) * kTickSeconds;
    if (tickNotifier_) {
        // steady_clock is CLOCK_MONOTONIC, so the due time is an absolute time on the timerfd's clock.
        const auto at = origin_.time_since_epoch() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                         std::chrono::duration<double>(due));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at).count();
        itimerspec spec{};
        spec.it_value.tv_sec = time_t(ns / 1000000000);
        spec.it_value.tv_nsec = long(ns % 1000000000);
        if (timerfd_settime(tickFd_, TFD_TIMER_ABSTIME, &spec, nullptr) == 0) {
            tickNotifier_->setEnabled(true);
            return;
        }
        logLine(QStringLiteral("tick timer: %1; using a Qt timer")
                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
        // Perhaps called from the notifier's own signal: released once that returns.
        std::exchange(tickNotifier_, nullptr)->deleteLater();
    }
    tickTimer_.start(std::max(0, int(std::ceil((due - now()) * 1000.0))));
}

void RoomServer::reportStats() {
    lastReport_ = now();
    if (tickMillis_.empty())
        return;
    const Spread wall = spread(tickMillis_);
    const Spread cpu = spread(tickCpuMillis_);
    const Spread late = spread(startLateMillis_);
    std::fprintf(
        stderr,
        "stats: ticks %zu median %.3f ms p99 %.3f ms max %.3f ms late %llu cpu median %.3f ms p99 %.3f ms "
        "max %.3f ms start late median %.3f ms p99 %.3f ms max %.3f ms caught up %llu skipped %llu clients "
        "%zu rooms %zu\n",
        tickMillis_.size(), wall.median, wall.p99, wall.max, (unsigned long long)lateTicks_, cpu.median,
        cpu.p99, cpu.max, late.median, late.p99, late.max, (unsigned long long)caughtUpTicks_,
        (unsigned long long)skippedTicks_, lobby_.clientCount(), lobby_.roomCount());
    tickMillis_.clear();
    tickCpuMillis_.clear();
    startLateMillis_.clear();
    lateTicks_ = 0;
    caughtUpTicks_ = 0;
    skippedTicks_ = 0;
}

} // namespace arena::server
