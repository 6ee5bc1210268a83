#include "server/room_server.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace arena::server {
namespace {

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

// What the per-address limits count a peer against: its IPv4 address, or the /64 network of an
// IPv6 one, as a single host is commonly given a whole /64 to pick its addresses from.
std::string addressOf(const Peer& peer) {
    if (peer.address.protocol() != QAbstractSocket::IPv6Protocol)
        return peer.address.toString().toStdString();
    Q_IPV6ADDR bytes = peer.address.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), 0);
    return QHostAddress(bytes).toString().toStdString() + "/64";
}

// A handshake counted against its address for as long as the transport holds it.
class HandshakeCount {
public:
    HandshakeCount(Lobby& lobby, std::string address)
        : lobby_(lobby)
        , address_(std::move(address)) {}
    ~HandshakeCount() { lobby_.endHandshake(address_); }
    HandshakeCount(const HandshakeCount&) = delete;
    HandshakeCount& operator=(const HandshakeCount&) = delete;

private:
    Lobby& lobby_;
    std::string address_;
};

} // namespace

RoomServer::RoomServer(std::shared_ptr<const Arena> arena, ServerOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , lobby_(std::move(arena), options_.lobby)
    , origin_(std::chrono::steady_clock::now()) {
    TransportOptions transport;
    transport.maxConnections = options_.lobby.maxRooms * kRoomCapacity + kSpareConnections;
    // The handshake is the first part of joining and gets the same time.
    transport.handshakeTimeout = options_.lobby.joinTimeout;
    transport_ = options_.tls ? makeQtTransport(*this, transport, *options_.tls)
                              : makeEpollTransport(*this, transport);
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
                logLine(std::string("tick timer: ") + std::strerror(errno));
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
    if (!transport_->listen(options_.host, options_.port))
        return false;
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
    return transport_->errorString();
}

quint16 RoomServer::port() const {
    return transport_->port();
}

QString RoomServer::url() const {
    const QHostAddress address = transport_->address();
    QString host = address.toString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    return QStringLiteral("%1://%2:%3%4")
        .arg(options_.tls ? "wss" : "ws", host)
        .arg(port())
        .arg(kWebSocketPath);
}

HandshakeSlot RoomServer::handshaking(const Peer& peer) {
    std::string address = addressOf(peer);
    if (!lobby_.beginHandshake(address)) {
        logRefused(peerText(peer), "too many handshakes under way from " + address);
        return nullptr;
    }
    // The transport holds its slots no longer than itself, and it goes before the lobby.
    return std::make_shared<HandshakeCount>(lobby_, std::move(address));
}

void RoomServer::connected(ClientId id, const Peer& peer) {
    lobby_.connect(id, now(), peerText(peer), addressOf(peer));
    flush();
}

void RoomServer::received(ClientId id, std::string_view message) {
    lobby_.handleMessage(id, message, now());
    flush();
}

void RoomServer::disconnected(ClientId id, const std::string& reason) {
    lobby_.disconnect(id, reason);
    flush();
}

void RoomServer::yield() {
    // The transport asks between clients' reads, so a burst of input frames cannot hold a tick back.
    if (!inTick_ && std::chrono::steady_clock::now() >= nextDue_)
        runTicks();
}

void RoomServer::written(std::uint64_t stamp) {
    if (!stateTickOpen_ || stamp != stateTick_)
        return;
    ++statesWritten_;
    const double late = now() - double(stamp) * kTickSeconds;
    if (late > kTickSeconds)
        ++statesLate_;
    if (!inTick_ && statesWritten_ >= statesSent_)
        reportWritten(late);
}

void RoomServer::reportWritten(double late) {
    // States not written by now count as late: the next tick is due, so they are a tick behind.
    statesLate_ += statesSent_ - std::min(statesWritten_, statesSent_);
    std::fprintf(stderr, "sent %llu %.3f ms after due, %zu states, %zu over one tick\n",
                 (unsigned long long)stateTick_, late * 1000.0, statesSent_, statesLate_);
    stateTickOpen_ = false;
}

void RoomServer::flush() {
    // A local batch, so a flush that starts inside this loop cannot clear it.
    std::vector<Outgoing> batch = std::exchange(outgoing_, {});
    lobby_.takeOutgoing(batch);
    const std::uint64_t stamp = inTick_ && stateTickOpen_ ? stateTick_ : 0;
    for (const Outgoing& out : batch) {
        if (out.closeCode) {
            transport_->close(out.client, out.closeCode);
            continue;
        }
        if (transport_->backlog(out.client) > kMaxBacklogBytes) {
            transport_->abort(out.client);
            lobby_.disconnect(out.client, "stopped reading (send backlog over 1 MiB)");
            continue;
        }
        if (stamp)
            ++statesSent_;
        transport_->send(out.client, out.text, stamp);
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
        inTick_ = true;
        lobby_.tick(start, int(steps), due);
        const double stepMillis = (now() - start) * 1000.0;
        if (options_.tickLog) {
            if (stateTickOpen_)
                reportWritten(start - double(stateTick_) * kTickSeconds);
            stateTick_ = due;
            statesSent_ = statesWritten_ = statesLate_ = 0;
            stateTickOpen_ = true;
        }
        // The states go out now, ahead of the input frames waiting: inputs are only read at the
        // next tick anyway, while every millisecond here is one a player sees.
        const double sendStart = now();
        flush();
        transport_->flushAll();
        inTick_ = false;
        const double sendMillis = (now() - sendStart) * 1000.0;
        const double wallMillis = (now() - start) * 1000.0;
        const double cpuMillis = (threadCpuSeconds() - cpu) * 1000.0;
        if (stateTickOpen_ && statesSent_ == 0)
            stateTickOpen_ = false;
        else if (stateTickOpen_ && statesWritten_ >= statesSent_)
            reportWritten(now() - double(due) * kTickSeconds);
        ticksDone_ = due;
        // Kept only for a report that empties them; a server running for weeks must not collect
        // three figures a tick.
        if (options_.statsInterval > 0) {
            tickMillis_.push_back(wallMillis);
            tickCpuMillis_.push_back(cpuMillis);
            startLateMillis_.push_back(late * 1000.0);
        }
        if (options_.tickLog)
            std::fprintf(
                stderr,
                "tick %llu steps %llu late %.3f ms wall %.3f ms cpu %.3f ms send %.3f ms step %.3f ms\n",
                (unsigned long long)due, (unsigned long long)steps, late * 1000.0, wallMillis, cpuMillis,
                sendMillis, stepMillis);
    }
    if (options_.statsInterval > 0 && now() - lastReport_ >= options_.statsInterval)
        reportStats();
    armTick();
}

void RoomServer::armTick() {
    const double due = double(ticksDone_ + 1) * kTickSeconds;
    nextDue_ = origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(due));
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
        logLine(std::string("tick timer: ") + std::strerror(errno) + "; using a Qt timer");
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
