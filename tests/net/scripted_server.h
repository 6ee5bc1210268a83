#pragma once

// A tiny room server whose every answer the test writes: it accepts WebSocket connections on a
// free loopback port, records what the client sends and how it closes, and lets the test push
// any frame back.

#include "net/arena_network.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace arena::test {

inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "net_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds or `ms` pass; true when it holds. The default is
// generous because a loaded test machine can hold any process for seconds; a passing wait ends as
// soon as its condition holds.
template <typename Predicate>
bool waitFor(Predicate done, int ms = 20000) {
    return QTest::qWaitFor(done, ms);
}

class ScriptedServer {
public:
    // Called for each received text frame as parsed JSON, with the connection to answer on.
    std::function<void(QWebSocket&, const nlohmann::json&)> onMessage;

    ScriptedServer()
        : server_(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode) {
        server_.setMaxPendingConnections(16);
        if (!server_.listen(QHostAddress::LocalHost, 0))
            ADD_FAILURE() << "cannot listen";
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket* socket = server_.nextPendingConnection()) {
                peers_.emplace_back(socket);
                QObject::connect(
                    socket, &QWebSocket::textMessageReceived, [this, socket](const QString& text) {
                        received.push_back(nlohmann::json::parse(text.toStdString(), nullptr, false));
                        if (onMessage)
                            onMessage(*socket, received.back());
                    });
                QObject::connect(socket, &QWebSocket::disconnected,
                                 [this, socket] { closeCodes.push_back(int(socket->closeCode())); });
            }
        });
    }

    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/arena/ws").arg(server_.serverPort()); }
    QWebSocket* peer(std::size_t i = 0) const { return i < peers_.size() ? peers_[i].get() : nullptr; }

    std::vector<nlohmann::json> received;
    std::vector<int> closeCodes; // close code the client sent, per closed connection

private:
    QWebSocketServer server_;
    std::vector<std::unique_ptr<QWebSocket>> peers_;
};

// Points ARENA_WS_URL somewhere for the life of one test.
class EndpointOverride {
public:
    explicit EndpointOverride(const QString& url) { qputenv("ARENA_WS_URL", url.toUtf8()); }
    ~EndpointOverride() { qunsetenv("ARENA_WS_URL"); }
};

// A client with its callbacks recorded.
struct RecordingClient {
    RecordingClient() {
        network->onWelcome = [this](const nlohmann::json& m) { welcomes.push_back(m); };
        network->onState = [this](const nlohmann::json& m) { states.push_back(m); };
        network->onError = [this](const QString& text) { errors.push_back(text); };
    }
    std::unique_ptr<ArenaNetwork> network = std::make_unique<ArenaNetwork>();
    std::vector<nlohmann::json> welcomes;
    std::vector<nlohmann::json> states;
    std::vector<QString> errors;
};

} // namespace arena::test
