// orvex-room-server: the room server of the online team match.

#include "generator/layout_document.h"
#include "server/room_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <exception>

namespace {

// The signal handler sets this flag and the stop poll in main reads it. A volatile sig_atomic_t is
// the only kind of object a handler may portably write, so the handler never calls into Qt itself.
volatile std::sig_atomic_t stopRequested = 0;

// Only raises the flag; the event loop is quit later, from the 100 ms poll in main.
void requestStop(int) {
    stopRequested = 1;
}

// Exit status 2 marks a bad command line or input file. Main returns 1 instead when the arena
// cannot be built or the server cannot listen.
[[noreturn]] void usageError(const QString& text) {
    std::fprintf(stderr, "orvex-room-server: %s\n", qPrintable(text));
    std::exit(2);
}

// Every option read here has a default, so a value is always present. Non-numeric text, zero, or
// anything above max exits: --max-rooms 0 and --max-rooms 200000 both end in usageError.
std::size_t wholeNumber(const QCommandLineParser& parser, const QString& name, uint max) {
    bool ok = false;
    const uint value = parser.value(name).toUInt(&ok);
    if (!ok || value < 1 || value > max)
        usageError(QStringLiteral("--%1 needs a whole number from 1 to %2.").arg(name).arg(max));
    return value;
}

// An absent option keeps the fallback, so the defaults stay in the options structs. The test is
// written as !(value > 0) so that NaN, for which every comparison is false, is refused too;
// infinity and anything over a day fail the upper bound.
double positiveSeconds(const QCommandLineParser& parser, const QString& name, double fallback) {
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || !(value > 0) || value > 86400)
        usageError(QStringLiteral("--%1 needs a number of seconds above 0.").arg(name));
    return value;
}

void parseListen(const QString& text, arena::server::ServerOptions& options) {
    // The last colon splits host from port, so an IPv6 host keeps its colons: "[::1]:8787" gives
    // host "[::1]", then "::1", and port 8787. A colon at index 0 (empty host) or no colon at all
    // (-1) is refused.
    const int colon = text.lastIndexOf(':');
    if (colon <= 0)
        usageError(QStringLiteral("--listen needs HOST:PORT, got \"%1\".").arg(text));
    QString host = text.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    // Port 0 passes, which lets the system pick a free port; an empty or non-numeric port fails
    // toUInt.
    if (!ok || port > 65535)
        usageError(QStringLiteral("--listen has an invalid port in \"%1\".").arg(text));
    QHostAddress address;
    // Only these two names are resolved. Any other host must parse as a numeric IPv4 or IPv6
    // address, because no DNS lookup is made.
    if (host == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else if (host == QLatin1String("*"))
        address = QHostAddress::Any;
    else if (!address.setAddress(host))
        usageError(QStringLiteral("--listen needs a numeric address or localhost, got \"%1\".").arg(host));
    options.host = address;
    options.port = quint16(port);
}

// Both files are opened before either is parsed. QSslKey must be told the key's algorithm, so RSA
// is tried first and EC only when RSA yields a null key.
QSslConfiguration loadTls(const QString& certPath, const QString& keyPath) {
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly))
        usageError(QStringLiteral("cannot read the certificate %1.").arg(certPath));
    if (!keyFile.open(QIODevice::ReadOnly))
        usageError(QStringLiteral("cannot read the key %1.").arg(keyPath));
    const auto chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QByteArray keyData = keyFile.readAll();
    QSslKey key(keyData, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyData, QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull())
        usageError(QStringLiteral("%1 holds no PEM certificate.").arg(certPath));
    if (key.isNull())
        usageError(QStringLiteral("%1 holds no unencrypted PEM RSA or EC key.").arg(keyPath));
    // Starting from the default configuration keeps its protocol and cipher settings; VerifyNone
    // means clients are not asked for certificates.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

} // namespace

int main(int argc, char** argv) {
    // Qt's own poll loop rather than GLib's: GLib keeps its watched sockets in lists it walks
    // whenever one is added or removed, which with hundreds of clients cost more than the rooms.
    qputenv("QT_NO_GLIB", "1");
    // The variable must be set before this object exists, because the event dispatcher is chosen
    // when it is constructed.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvex-room-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Room server of the online team match (WebSocket path /arena/ws).\n"
                       "The options after --max-rooms-per-address are for tests and benchmarks."));
    parser.addHelpOption();
    parser.addOptions({
        {"listen", "Address and port to listen on (default 127.0.0.1:8787; port 0 picks a free one).",
         "HOST:PORT", "127.0.0.1:8787"},
        {"tls-cert", "PEM certificate (chain) for wss; needs --tls-key.", "FILE"},
        {"tls-key", "PEM private key (RSA or EC, unencrypted) for wss.", "FILE"},
        {"max-rooms", "Most rooms open at once (default 1000).", "N", "1000"},
        {"max-connections-per-address",
         "Most connections from one address at once, and as many more in their handshake (default 16: "
         "two full rooms behind one router). An IPv6 client counts with its /64 network.",
         "N", "16"},
        {"max-rooms-per-address", "Most open rooms created from one address (default 4).", "N", "4"},
        {"round-seconds", "Round length (default 180).", "S"},
        {"intermission-seconds", "Pause between rounds (default 5).", "S"},
        {"join-timeout", "Seconds a new connection has to join (default 10).", "S"},
        {"idle-timeout", "Seconds without a message before a connection is closed (default 30).", "S"},
        {"stats", "Print tick duration figures to stderr every S seconds.", "S"},
        {"tick-log", "Print one line per tick (its number, lateness and duration) to stderr."},
        {"layout", "Play in this layout document instead of the official arena.", "FILE"},
    });
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("unexpected argument \"%1\".").arg(parser.positionalArguments().first()));

    arena::server::ServerOptions options;
    parseListen(parser.value("listen"), options);
    // Give both TLS files or neither; options.tls is filled in only when both are given.
    if (parser.isSet("tls-cert") != parser.isSet("tls-key"))
        usageError(QStringLiteral("--tls-cert and --tls-key go together."));
    if (parser.isSet("tls-cert"))
        options.tls = loadTls(parser.value("tls-cert"), parser.value("tls-key"));
    options.lobby.maxRooms = wholeNumber(parser, "max-rooms", 100000);
    options.lobby.maxConnectionsPerAddress = wholeNumber(parser, "max-connections-per-address", 1000000);
    options.lobby.maxRoomsPerAddress = wholeNumber(parser, "max-rooms-per-address", 100000);
    // Each timing keeps the value already in the structs unless its option is given.
    auto& rules = options.lobby.rules;
    rules.roundSeconds = positiveSeconds(parser, "round-seconds", rules.roundSeconds);
    rules.intermissionSeconds = positiveSeconds(parser, "intermission-seconds", rules.intermissionSeconds);
    options.lobby.joinTimeout = positiveSeconds(parser, "join-timeout", options.lobby.joinTimeout);
    options.lobby.idleTimeout = positiveSeconds(parser, "idle-timeout", options.lobby.idleTimeout);
    options.statsInterval = positiveSeconds(parser, "stats", 0);
    options.tickLog = parser.isSet("tick-log");

    std::shared_ptr<const arena::server::Arena> arena;
    // A layout that cannot be read is a usage error with status 2, while an exception thrown while
    // building either arena ends with status 1.
    try {
        if (parser.isSet("layout")) {
            auto read = arena::readLayoutFile(parser.value("layout").toStdString());
            if (!read.ok())
                usageError(
                    QStringLiteral("%1: %2").arg(parser.value("layout"), QString::fromStdString(read.error)));
            arena = arena::server::makeArena(std::move(read.document));
        } else {
            arena = arena::server::officialArena();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvex-room-server: cannot build the arena: %s\n", e.what());
        return 1;
    }

    arena::server::RoomServer server(arena, options);
    if (!server.listen()) {
        std::fprintf(stderr, "orvex-room-server: cannot listen on %s: %s\n",
                     qPrintable(parser.value("listen")), qPrintable(server.errorString()));
        return 1;
    }
    std::fprintf(stderr, "listening on %s\n", qPrintable(server.url()));

    // These handlers are installed only once the server is listening, so an earlier Ctrl-C still
    // ends the process at once. SIGPIPE is ignored so that a write to a departed peer returns an
    // error instead of killing the process.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::signal(SIGPIPE, SIG_IGN);
    QTimer stopPoll;
    // The flag is checked every 100 ms, so a stop takes effect within about that time. quit makes
    // exec return, and server is destroyed as main returns.
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [] {
        if (stopRequested) {
            std::fprintf(stderr, "stopping\n");
            QCoreApplication::quit();
        }
    });
    stopPoll.start(100);
    return app.exec();
}
