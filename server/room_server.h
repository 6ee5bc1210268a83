#pragma once

// The network side of the room server: a WebSocket transport on /arena/ws that hands every frame
// to the Lobby, the fixed 30 Hz tick, and carrying out what the Lobby queues. It also keeps the
// tick figures the load bench reads.

#include "rooms/lobby.h"
#include "server/transport.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace arena::server {

struct ServerOptions {
    QHostAddress host = QHostAddress::LocalHost;
    quint16 port = 8787;
    std::optional<QSslConfiguration> tls; // wss when set
    LobbyOptions lobby;
    double statsInterval = 0; // seconds between tick figure lines on stderr; 0: none
    bool tickLog = false;     // one line per tick on stderr, for the load bench's percentiles
};

class RoomServer : public QObject, private Transport::Handler {
    Q_OBJECT
public:
    RoomServer(std::shared_ptr<const Arena> arena, ServerOptions options, QObject* parent = nullptr);
    ~RoomServer() override;

    // Starts listening; false with the reason in errorString() when the address cannot be taken.
    bool listen();
    QString errorString() const;
    quint16 port() const;
    QString url() const;

    const Lobby& lobby() const { return lobby_; }

private:
    HandshakeSlot handshaking(const Peer& peer) override;
    void connected(ClientId id, const Peer& peer) override;
    void received(ClientId id, std::string_view message) override;
    void disconnected(ClientId id, const std::string& reason) override;
    void written(std::uint64_t stamp) override;
    void yield() override;
    void runTicks();
    void armTick();
    void flush();
    void reportStats();
    double now() const;

    ServerOptions options_;
    Lobby lobby_;
    std::unique_ptr<Transport> transport_;
    std::chrono::steady_clock::time_point origin_; // tick n is due n tick lengths after it
    // The tick's wake-up: a timerfd at the exact due time where there is one (Qt's timers count
    // whole milliseconds and land up to one late), else a precise QTimer.
    int tickFd_ = -1;
    QSocketNotifier* tickNotifier_ = nullptr;
    QTimer tickTimer_;
    std::uint64_t ticksDone_ = 0;
    std::chrono::steady_clock::time_point nextDue_; // when ticksDone_ + 1 falls due
    bool inTick_ = false;
    std::vector<Outgoing> outgoing_; // spare buffer for flush(), so a tick allocates no queue
    // Tick figures since the last report, for the load bench.
    std::vector<double> tickMillis_;
    std::vector<double> tickCpuMillis_;
    std::vector<double> startLateMillis_; // how long after its due time each tick began
    std::uint64_t lateTicks_ = 0;
    std::uint64_t caughtUpTicks_ = 0; // made up by an extra step in a later tick
    std::uint64_t skippedTicks_ = 0;
    double lastReport_ = 0;
    // With the tick log: the last tick's states, how many the kernel has taken, and how many of
    // those came more than a tick after its due time.
    void reportWritten(double late);
    std::uint64_t stateTick_ = 0;
    std::size_t statesSent_ = 0;
    std::size_t statesWritten_ = 0;
    std::size_t statesLate_ = 0;
    bool stateTickOpen_ = false;
};

} // namespace arena::server
