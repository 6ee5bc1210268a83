#pragma once

// The client of the room server: one object per connection attempt. It sends the join and the
// input messages, reads the server's messages strictly one at a time and hands them, parsed, to
// its owner's callbacks. Everything happens on the thread that created it (the main thread).

#include <QObject>
#include <QString>
#include <QUrl>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>

class QWebSocket;

namespace arena {

class ArenaNetwork : public QObject {
    Q_OBJECT
public:
    using MessageCallback = std::function<void(const nlohmann::json& message)>;
    using ErrorCallback = std::function<void(const QString& text)>;

    // A server that sends more than this in one message is cut off rather than buffered.
    static constexpr qint64 kMaxMessageBytes = 4 * 1024 * 1024;
    // A server that accepts the connection but never finishes the handshake would otherwise leave
    // the editor "Connecting…" for as long as the TCP connection stays up.
    static constexpr int kOpenTimeoutMs = 30000;
    // Deeper nesting than any real message has; it bounds the recursion of comparing ids.
    static constexpr int kMaxNesting = 64;

    explicit ArenaNetwork(QObject* parent = nullptr);
    ~ArenaNetwork() override;

    // "ARENA_WS_URL" when set and not empty, else ws://localhost:8787/arena/ws.
    static QUrl endpoint();

    // Opens the WebSocket and queues the join; the join goes out first once the socket is open.
    // room "" creates a room. Failures arrive later through onError, never from inside this call.
    void connectName(const QString& name, const QString& room);
    // One JSON object as one text frame; dropped when closed or when it cannot be serialised.
    void send(const nlohmann::json& message);
    // Arms the next receive: the next queued message (or connection failure) is handled.
    void receive();
    // Closes with code 1000; anything received afterwards is dropped. Safe to call twice.
    void close();
    // Closes, then reports `message` through onError; does nothing once closed.
    void fail(const QString& message);

    bool closed() const { return closed_; }
    // The welcome's "id", as received (compared by value with the ids in state messages).
    const nlohmann::json& playerID() const { return playerID_; }
    // The welcome's "room" as text.
    const QString& room() const { return room_; }
    // The endpoint connectName used.
    const QUrl& url() const { return url_; }
    // Tests shorten the opening time-out; it applies to the next connectName.
    void setOpenTimeoutForTesting(int ms) { openTimeoutMs_ = ms; }

    MessageCallback onWelcome;
    MessageCallback onState;
    ErrorCallback onError;

private:
    // One completed receive: a frame's bytes, or the failure that ended the connection.
    struct Incoming {
        QByteArray bytes;
        bool failed = false;
        QString error;
    };

    void arrive(Incoming incoming);
    void pump();
    void handle(const Incoming& incoming);
    void flushPending();
    void lost(const QString& description);
    void releaseSocket();

    bool closed_ = false;
    bool armed_ = false;
    int openTimeoutMs_ = kOpenTimeoutMs;
    bool pumping_ = false;
    nlohmann::json playerID_;
    QString room_;
    QUrl url_;
    QWebSocket* socket_ = nullptr;
    std::deque<Incoming> inbox_;
    std::deque<QString> pending_; // frames queued before the socket opened
};

} // namespace arena
