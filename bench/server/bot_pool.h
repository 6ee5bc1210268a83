#pragma once

// The load bench's clients: hundreds of plain ws:// connections on one epoll descriptor, watched by
// the Qt event loop, with the server's own frame code. Qt's WebSocket costs the bench about as
// much CPU as the server it measures, and the two share the machine.

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace arena::bench {

class BotPool {
public:
    struct Callbacks {
        std::function<void(std::size_t bot)> opened;                         // the handshake went through
        std::function<void(std::size_t bot, std::string_view text)> message; // a text or binary message
        std::function<void(std::size_t bot, const std::string& why)> lost;   // the connection ended
    };

    explicit BotPool(Callbacks callbacks);
    ~BotPool();

    // Connects a new client to 127.0.0.1:port with the request path; returns its index.
    std::size_t open(std::uint16_t port, const std::string& path);
    // One masked text frame; false when the client is not open or its socket is full.
    bool send(std::size_t bot, std::string_view text);
    void closeAll();
    // Reads whatever has arrived, without waiting.
    void poll();

private:
    struct Bot;
    void readFrom(Bot& bot);
    void lose(Bot& bot, const std::string& why);

    Callbacks callbacks_;
    int epoll_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<std::unique_ptr<Bot>> bots_;
    std::vector<char> scratch_;
    std::uint32_t mask_ = 0x9e3779b9;
};

} // namespace arena::bench
