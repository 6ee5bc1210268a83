// server-load: starts orvex-room-server on a free loopback port, fills N rooms with eight WebSocket
// clients each, sends 30 inputs a second from every client and, over a measuring window, reports
// the server's tick duration (median, p99), its CPU use and how evenly the states arrived.
// Everything is bounded: at most 200 rooms, 120 s of measuring, and a watchdog ends the run.
//
// The clients share the machine with the server, so a state that arrives late may have left late
// or merely been read late. The server reports when each tick began against its due time, and
// stamps every state with its tick number; together with the server's clock origin that gives
// each state's delay from its due time to its arrival here, which is what a player sees. By
// default server and generator are pinned to different cores, so the server has one to itself.

#include "bench/server/bot_pool.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPlayersPerRoom = 8;
constexpr double kTickMillis = 1000.0 / 30.0;

// CPU seconds (user + system) a process has used so far, from /proc.
double processCpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    const auto fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return 0;
    // After the name: state is field 3, utime field 14 and stime field 15 of the whole line.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Nanoseconds the process's main thread has spent waiting for a CPU while ready to run, from the
// scheduler's figures: what the machine, not the server, adds to a tick's lateness.
double runQueueWaitSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const auto fields = file.readAll().split(' ');
    return fields.size() >= 2 ? double(fields[1].toLongLong()) * 1e-9 : 0;
}

qint64 monotonicNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The CPUs this process may run on, lowest first.
std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

bool pin(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(pid, sizeof set, &set) == 0;
}

// Every thread of another process (the affinity call moves one thread), so threads it starts
// later inherit the core as well.
bool pinProcess(qint64 pid, int cpu) {
    bool ok = pin(pid_t(pid), cpu);
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ok = pin(pid_t(task.toInt()), cpu) && ok;
    return ok;
}

// Median, 99th percentile and maximum of a sample (sorted in place).
std::array<double, 3> spread(std::vector<double>& values) {
    if (values.empty())
        return {0, 0, 0};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::size_t(0.99 * double(values.size() - 1))], values.back()};
}

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Interval { // one "stats:" line of the server
    double median, p99, max;
    long long ticks, late;
    double cpuMedian, cpuP99, cpuMax;
    double lateMedian, lateP99, lateMax;
    long long caughtUp, skipped;
};

class LoadRun : public QObject {
public:
    LoadRun(QString serverPath, int rooms, double warmup, double seconds, std::vector<int> cpus, bool spin)
        : serverPath_(std::move(serverPath))
        , rooms_(rooms)
        , warmup_(warmup)
        , seconds_(seconds)
        , spin_(spin)
        , cpus_(std::move(cpus)) {
        codes_.resize(std::size_t(rooms));
    }

    void start() {
        clock_.start();
        server_.setReadChannel(QProcess::StandardError);
        connect(&server_, &QProcess::readyReadStandardError, this, &LoadRun::readServer);
        connect(&server_, &QProcess::finished, this, [this] {
            if (!done_)
                fail("the server exited early");
        });
        server_.start(serverPath_,
                      {"--listen", "127.0.0.1:0", "--stats", "1", "--max-rooms", QString::number(rooms_),
                       // Every bot comes from this one address.
                       "--max-connections-per-address", QString::number(rooms_ * kPlayersPerRoom),
                       "--max-rooms-per-address", QString::number(rooms_), "--join-timeout", "60",
                       "--idle-timeout", "600", "--tick-log"});
        if (cpus_.size() == 2 && server_.waitForStarted(10000)) {
            const bool ok = pinProcess(server_.processId(), cpus_[0]);
            std::printf("server pinned to CPU %d%s, load generator to CPU %d\n", cpus_[0],
                        ok ? "" : " (failed)", cpus_[1]);
        } else {
            std::printf("server and load generator not pinned\n");
        }
        const double limit = 60 + warmup_ + seconds_ + 30;
        QTimer::singleShot(int(limit * 1000), this, [this] { fail("the run took too long"); });
    }

private:
    struct Bot {
        int room = 0;
        bool welcomed = false;
        qint64 lastState = -1;
        qint64 lastTick = -1;
        std::string join;
    };

    void readServer() {
        while (server_.canReadLine()) {
            const QString line = QString::fromUtf8(server_.readLine()).trimmed();
            if (url_.isEmpty() && line.startsWith("listening on ")) {
                url_ = QUrl(line.mid(13));
                std::printf("server %s (pid %lld)\n", qPrintable(url_.toString()), server_.processId());
                std::fflush(stdout);
                for (int r = 0; r < rooms_; ++r)
                    openBot(r, QString());
            } else if (line.startsWith("tick ")) {
                if (!measuring_)
                    continue;
                static const QRegularExpression pattern(
                    R"(tick \d+ steps (\d+) late (-?[\d.]+) ms wall ([\d.]+) ms cpu ([\d.]+) ms)"
                    R"((?: send ([\d.]+) ms)?(?: step ([\d.]+) ms)?)");
                const auto m = pattern.match(line);
                if (m.hasMatch()) {
                    tickSteps_ += m.captured(1).toLongLong();
                    tickLate_.push_back(m.captured(2).toDouble());
                    tickWall_.push_back(m.captured(3).toDouble());
                    tickCpu_.push_back(m.captured(4).toDouble());
                    if (m.hasCaptured(5))
                        tickSend_.push_back(m.captured(5).toDouble());
                    if (m.hasCaptured(6))
                        tickStep_.push_back(m.captured(6).toDouble());
                }
            } else if (line.startsWith("sent ")) {
                if (!measuring_)
                    continue;
                static const QRegularExpression pattern(
                    R"(sent \d+ (-?[\d.]+) ms after due(?:, (\d+) states, (\d+) over one tick)?)");
                const auto m = pattern.match(line);
                if (m.hasMatch()) {
                    written_.push_back(m.captured(1).toDouble());
                    statesWritten_ += m.captured(2).toULongLong();
                    statesWrittenLate_ += m.captured(3).toULongLong();
                }
            } else if (line.startsWith("clock origin ")) {
                serverOrigin_ = line.mid(13).section(' ', 0, 0).toLongLong();
            } else if (line.startsWith("stats: ") && measuring_) {
                static const QRegularExpression pattern(
                    R"(ticks (\d+) median ([\d.]+) ms p99 ([\d.]+) ms max ([\d.]+) ms late (\d+) )"
                    R"(cpu median ([\d.]+) ms p99 ([\d.]+) ms max ([\d.]+) ms )"
                    R"(start late median (-?[\d.]+) ms p99 (-?[\d.]+) ms max (-?[\d.]+) ms )"
                    R"(caught up (\d+) skipped (\d+))");
                const auto m = pattern.match(line);
                const auto number = [&](int i) { return m.captured(i).toDouble(); };
                if (m.hasMatch())
                    intervals_.push_back({number(2), number(3), number(4), m.captured(1).toLongLong(),
                                          m.captured(5).toLongLong(), number(6), number(7), number(8),
                                          number(9), number(10), number(11), m.captured(12).toLongLong(),
                                          m.captured(13).toLongLong()});
            } else if (line.startsWith("orvex-room-server:")) {
                fail(line);
            }
        }
    }

    void openBot(int room, const QString& code) {
        bots_.push_back(std::make_unique<Bot>());
        Bot* bot = bots_.back().get();
        bot->room = room;
        const QJsonObject join{{"op", "join"}, {"protocol", 1}, {"name", "load"}, {"room", code}};
        bot->join = QJsonDocument(join).toJson(QJsonDocument::Compact).toStdString();
        const std::size_t index = pool_.open(quint16(url_.port()), url_.path().toStdString());
        if (index + 1 != bots_.size())
            fail("client numbering out of step");
    }

    void received(Bot& bot, std::string_view text) {
        if (!bot.welcomed) {
            const QJsonObject message =
                QJsonDocument::fromJson(QByteArray(text.data(), qsizetype(text.size()))).object();
            if (message.value("op") != QLatin1String("welcome")) {
                fail("refused: " +
                     QString::fromUtf8(text.data(), qsizetype(std::min<std::size_t>(text.size(), 200))));
                return;
            }
            bot.welcomed = true;
            if (codes_[std::size_t(bot.room)].isEmpty()) {
                codes_[std::size_t(bot.room)] = message.value("room").toString();
                for (int i = 1; i < kPlayersPerRoom; ++i)
                    openBot(bot.room, codes_[std::size_t(bot.room)]);
            }
            if (++welcomed_ == rooms_ * kPlayersPerRoom)
                allJoined();
            return;
        }
        const qint64 now = clock_.nsecsElapsed();
        const qint64 tick = tickOf(text);
        if (measuring_) {
            ++states_;
            if (bot.lastState >= 0) {
                const double gap = double(now - bot.lastState) * 1e-6;
                maxGap_ = std::max(maxGap_, gap);
                if (gap > 2 * kTickMillis)
                    ++lateGaps_;
            }
            if (tick > 0 && serverOrigin_ > 0) {
                const double due = double(serverOrigin_) + double(tick) * kTickMillis * 1e6;
                delays_.push_back((double(monotonicNanos()) - due) * 1e-6);
                if (bot.lastTick > 0 && tick > bot.lastTick + 1)
                    missedStates_ += quint64(tick - bot.lastTick - 1);
            }
        }
        bot.lastState = now;
        bot.lastTick = tick;
    }

    // The state's "tick" member, read without parsing the whole state; 0 when there is none.
    static qint64 tickOf(std::string_view text) {
        constexpr std::string_view key = "\"tick\":";
        const std::size_t at = text.rfind(key);
        if (at == std::string_view::npos)
            return 0;
        qint64 value = 0;
        for (std::size_t i = at + key.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    }

    void allJoined() {
        std::printf("%d rooms, %d clients joined in %.1f s\n", rooms_, welcomed_,
                    double(clock_.elapsed()) / 1000.0);
        inputTimer_.setTimerType(Qt::PreciseTimer);
        connect(&inputTimer_, &QTimer::timeout, this, &LoadRun::sendInputs);
        inputTimer_.start(int(kTickMillis));
        if (spin_) {
            // Polled without sleeping: a sleeping generator is woken by the server's every send,
            // and on a virtual machine that wake-up may wait for this core's vCPU, stalling the
            // server's send with it. The generator has a core of its own, so spinning costs the
            // server nothing.
            connect(&spinTimer_, &QTimer::timeout, this, [this] { pool_.poll(); });
            spinTimer_.start(0);
        }
        QTimer::singleShot(int(warmup_ * 1000), this, [this] {
            measuring_ = true;
            windowStart_ = clock_.nsecsElapsed();
            inputs_ = 0;
            serverCpuStart_ = processCpuSeconds(server_.processId());
            serverWaitStart_ = runQueueWaitSeconds(server_.processId());
            ownCpuStart_ = ownCpuSeconds();
            QTimer::singleShot(int(seconds_ * 1000), this, &LoadRun::finish);
        });
    }

    // Every client walks, turns and pulls the trigger now and then, like players do.
    void sendInputs() {
        ++inputRound_;
        for (std::size_t i = 0; i < bots_.size(); ++i) {
            const double yaw = std::sin(double(i) + double(inputRound_) * 0.03) * 3.0;
            const int forward = int((i + std::size_t(inputRound_ / 60)) % 3) - 1;
            const bool fire = (inputRound_ + long(i)) % 8 == 0;
            char text[160];
            const int n = std::snprintf(
                text, sizeof text,
                R"({"op":"input","forward":%d,"side":%d,"yaw":%.4f,"pitch":0,"sprint":%s,"fire":%s})",
                forward, int(i % 2), yaw, i % 5 == 0 ? "true" : "false", fire ? "true" : "false");
            if (!pool_.send(i, std::string_view(text, std::size_t(n))))
                ++unsent_;
            ++inputs_;
        }
    }

    void finish() {
        const double window = double(clock_.nsecsElapsed() - windowStart_) * 1e-9;
        const double serverCpu = processCpuSeconds(server_.processId()) - serverCpuStart_;
        const double serverWait = runQueueWaitSeconds(server_.processId()) - serverWaitStart_;
        const double ownCpu = ownCpuSeconds() - ownCpuStart_;
        done_ = true;
        inputTimer_.stop();
        // The tick log gives the window's own percentiles. The server's per-second lines are kept
        // for the worst second's p99, the figure this bench reported before.
        double worstWallP99 = 0, worstCpuP99 = 0, worstLateP99 = 0;
        long long skipped = 0;
        for (const Interval& i : intervals_) {
            worstWallP99 = std::max(worstWallP99, i.p99);
            worstCpuP99 = std::max(worstCpuP99, i.cpuP99);
            worstLateP99 = std::max(worstLateP99, i.lateP99);
            skipped += i.skipped;
        }
        const std::size_t delayed = std::size_t(
            std::count_if(delays_.begin(), delays_.end(), [](double d) { return d > kTickMillis; }));
        const auto delay = spread(delays_);
        const double clients = double(rooms_ * kPlayersPerRoom);
        std::printf("window %.1f s, inputs sent %.1f/s per client (%llu found the socket full)\n", window,
                    double(inputs_) / clients / window, (unsigned long long)unsent_);
        const std::size_t tickCount = tickWall_.size();
        const auto overOneTick =
            std::count_if(tickLate_.begin(), tickLate_.end(), [](double late) { return late > kTickMillis; });
        const auto lateSpread = spread(tickLate_);
        const auto wallSpread = spread(tickWall_);
        const auto cpuSpread = spread(tickCpu_);
        std::printf(
            "server ticks: %zu run for %lld steps (%.1f steps/s), %lld began more than one tick late, "
            "%lld steps skipped\n",
            tickCount, tickSteps_, double(tickSteps_) / window, (long long)overOneTick, skipped);
        std::printf("server tick start after its due time: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                    lateSpread[0], lateSpread[1], lateSpread[2]);
        std::printf(
            "server tick wall time (step, serialise and send): median %.3f ms, p99 %.3f ms, max %.3f ms\n",
            wallSpread[0], wallSpread[1], wallSpread[2]);
        std::printf("server tick CPU time:  median %.3f ms, p99 %.3f ms, max %.3f ms\n", cpuSpread[0],
                    cpuSpread[1], cpuSpread[2]);
        const auto stepSpread = spread(tickStep_);
        std::printf("server step and serialise (the tick before its send): median %.3f ms, p99 %.3f ms, "
                    "max %.3f ms\n",
                    stepSpread[0], stepSpread[1], stepSpread[2]);
        const auto sendSpread = spread(tickSend_);
        std::printf("server send phase (the tick's states handed to the kernel): median %.3f ms, p99 %.3f "
                    "ms, max %.3f ms\n",
                    sendSpread[0], sendSpread[1], sendSpread[2]);
        const auto writtenSpread = spread(written_);
        std::printf(
            "last state of a tick handed to the kernel after the tick's due time: median %.3f ms, p99 "
            "%.3f ms, max %.3f ms (%zu ticks)\n",
            writtenSpread[0], writtenSpread[1], writtenSpread[2], written_.size());
        std::printf("states handed to the kernel more than one tick after due (the server's own lateness): "
                    "%llu of %llu (%.3f %%)\n",
                    (unsigned long long)statesWrittenLate_, (unsigned long long)statesWritten_,
                    100.0 * double(statesWrittenLate_) / double(std::max<quint64>(statesWritten_, 1)));
        std::printf(
            "worst 1 s interval's p99 (its second-longest tick): wall %.3f ms, CPU %.3f ms, start %.3f ms "
            "late\n",
            worstWallP99, worstCpuP99, worstLateP99);
        std::printf("server CPU: %.1f %% of one core; it waited %.1f ms for its core while ready to run\n",
                    100.0 * serverCpu / window, serverWait * 1000.0);
        std::printf("load generator CPU: %.1f %% of one core\n", 100.0 * ownCpu / window);
        std::printf(
            "states received: %.2f/s per client; gaps over two ticks: %llu of %llu (%.3f %%); longest "
            "gap %.1f ms\n",
            double(states_) / clients / window, (unsigned long long)lateGaps_, (unsigned long long)states_,
            100.0 * double(lateGaps_) / double(std::max<quint64>(states_, 1)), maxGap_);
        std::printf("state delay from its tick's due time to arrival: median %.3f ms, p99 %.3f ms, max %.3f "
                    "ms; over one tick: %zu of %zu (%.3f %%); tick numbers missing: %llu\n",
                    delay[0], delay[1], delay[2], delayed, delays_.size(),
                    100.0 * double(delayed) / double(std::max<std::size_t>(delays_.size(), 1)),
                    (unsigned long long)missedStates_);
        std::fflush(stdout);
        stop(0);
    }

    void fail(const QString& why) {
        if (done_)
            return;
        std::fprintf(stderr, "server-load: %s\n", qPrintable(why));
        done_ = true;
        stop(1);
    }

    void stop(int code) {
        pool_.closeAll();
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
        QCoreApplication::exit(code);
    }

    QString serverPath_;
    int rooms_;
    double warmup_, seconds_;
    QProcess server_;
    QUrl url_;
    QElapsedTimer clock_;
    std::vector<std::unique_ptr<Bot>> bots_;
    arena::bench::BotPool pool_{{
        [this](std::size_t bot) { pool_.send(bot, bots_[bot]->join); },
        [this](std::size_t bot, std::string_view text) { received(*bots_[bot], text); },
        [this](std::size_t, const std::string& why) {
            if (!done_)
                fail(QString::fromStdString("a client was disconnected: " + why));
        },
    }};
    quint64 unsent_ = 0; // inputs the socket had no room for
    std::vector<QString> codes_;
    QTimer inputTimer_;
    QTimer spinTimer_;
    bool spin_ = false;
    int welcomed_ = 0;
    long inputRound_ = 0;
    bool measuring_ = false, done_ = false;
    qint64 windowStart_ = 0;
    double serverCpuStart_ = 0, ownCpuStart_ = 0, serverWaitStart_ = 0;
    quint64 states_ = 0, lateGaps_ = 0, inputs_ = 0;
    double maxGap_ = 0;
    std::vector<Interval> intervals_;
    std::vector<int> cpus_; // server's and generator's CPU, or empty: not pinned
    qint64 serverOrigin_ = 0;
    std::vector<double> delays_;
    quint64 missedStates_ = 0;
    // Every tick of the measuring window, from the server's tick log.
    std::vector<double> tickLate_, tickWall_, tickCpu_, tickSend_, tickStep_;
    std::vector<double> written_; // when each tick's last state left the server
    // The server's own share: states it handed to the kernel, and those more than a tick after due.
    quint64 statesWritten_ = 0, statesWrittenLate_ = 0;
    long long tickSteps_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    // As in the server: GLib's loop walks lists of every watched socket, and this process has 800.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Load generator for orvex-room-server (loopback only).");
    parser.addHelpOption();
    parser.addOptions({{"rooms", "Full rooms of eight clients (1-200, default 100).", "N", "100"},
                       {"seconds", "Measuring window (1-120, default 20).", "S", "20"},
                       {"warmup", "Seconds of load before measuring (default 3).", "S", "3"},
                       {"no-pin", "Leave both processes free to run on any core."},
                       {"spin", "Poll the clients without sleeping (only with the processes pinned apart)."},
                       {"server", "The server binary.", "PATH", ARENA_ROOM_SERVER}});
    parser.process(app);
    bool ok1 = false, ok2 = false, ok3 = false;
    const int rooms = parser.value("rooms").toInt(&ok1);
    const double seconds = parser.value("seconds").toDouble(&ok2);
    const double warmup = parser.value("warmup").toDouble(&ok3);
    if (!ok1 || !ok2 || !ok3 || rooms < 1 || rooms > 200 || !(seconds >= 1 && seconds <= 120) ||
        !(warmup >= 0 && warmup <= 60)) {
        std::fprintf(stderr, "server-load: --rooms 1-200, --seconds 1-120, --warmup 0-60\n");
        return 2;
    }
    // The generator takes the second allowed core before it starts any thread, the server the first.
    std::vector<int> cpus;
    if (!parser.isSet("no-pin")) {
        const auto allowed = allowedCpus();
        if (allowed.size() >= 2 && pin(0, allowed[1]))
            cpus = {allowed[0], allowed[1]};
    }
    LoadRun run(parser.value("server"), rooms, warmup, seconds, cpus, parser.isSet("spin") && !cpus.empty());
    QTimer::singleShot(0, &run, &LoadRun::start);
    return app.exec();
}
