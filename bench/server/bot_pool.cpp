/*
 * Runs many loopback WebSocket clients on one epoll set, which a Qt socket notifier wakes. open
 * creates a nonblocking socket and starts a connect. poll sees it become writable, checks the
 * result, drops write interest and sends the upgrade request. readFrom waits for the 101 reply,
 * flushes frames that send queued meanwhile, then feeds bytes to the frame reader and reports
 * messages through the callbacks. A client's index is its position in bots_ and also its epoll
 * user data, which is how events map back to clients.
 */
#include "bench/server/bot_pool.h"

#include "server/websocket.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace arena::bench {

namespace {
// The welcome carries the whole layout, far more than any state.
constexpr std::size_t kMaxMessage = 4 << 20;
} // namespace

// The phase only moves forward: connecting, handshake, open, then closed. in holds received bytes
// not yet consumed.
struct BotPool::Bot {
    enum class Phase { connecting, handshake, open, closed };
    int fd = -1;
    std::size_t index = 0;
    Phase phase = Phase::connecting;
    std::string in;
    std::string pending; // frames written before the handshake finished
    server::ws::FrameReader reader{kMaxMessage, false};
    std::string request;
};

// One 256 KiB receive buffer serves every client, since reads happen one at a time. If epoll
// creation fails, no notifier is made.
BotPool::BotPool(Callbacks callbacks)
    : callbacks_(std::move(callbacks))
    , scratch_(256 * 1024) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ >= 0) {
        notifier_ = new QSocketNotifier(epoll_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { poll(); });
    }
}

// The notifier watches epoll_, so it goes first, and epoll_ is closed last.
BotPool::~BotPool() {
    delete notifier_;
    closeAll();
    if (epoll_ >= 0)
        ::close(epoll_);
}

// The bot is stored before any failure check, so a failed connect still takes an index, with its
// client closed.
std::size_t BotPool::open(std::uint16_t port, const std::string& path) {
    auto bot = std::make_unique<Bot>();
    bot->index = bots_.size();
    bot->request = "GET " + path +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    Bot& b = *bot;
    bots_.push_back(std::move(bot));
    b.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(b.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // EINPROGRESS is the normal nonblocking result; completion shows up later as EPOLLOUT in poll.
    if (b.fd < 0 ||
        (connect(b.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
        lose(b, std::string("connect: ") + std::strerror(errno));
        return b.index;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT;
    event.data.u64 = b.index;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, b.fd, &event);
    return b.index;
}

bool BotPool::send(std::size_t index, std::string_view text) {
    Bot& bot = *bots_.at(index);
    // A linear congruential step gives each frame a new mask key.
    mask_ = mask_ * 1664525u + 1013904223u;
    const std::string frame = server::ws::maskedFrame(server::ws::Opcode::text, text, mask_);
    // While connecting or in the handshake, frames are queued in pending and sent once the 101
    // arrives.
    if (bot.phase != Bot::Phase::open) {
        if (bot.phase == Bot::Phase::closed)
            return false;
        bot.pending += frame;
        return true;
    }
    // Inputs are small and the socket's buffer has room unless the server stopped reading, which
    // the bench reports rather than hides.
    return ::send(bot.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(frame.size());
}

void BotPool::closeAll() {
    for (auto& bot : bots_)
        if (bot->fd >= 0) {
            ::close(bot->fd);
            bot->fd = -1;
            bot->phase = Bot::Phase::closed;
        }
}

void BotPool::poll() {
    epoll_event events[256];
    // A zero timeout never blocks. At most 256 events are taken per call; interest is
    // level-triggered, so the rest are reported again on the next wake.
    const int count = epoll_wait(epoll_, events, 256, 0);
    for (int i = 0; i < count; ++i) {
        Bot& bot = *bots_[events[i].data.u64];
        if (bot.phase == Bot::Phase::connecting && (events[i].events & EPOLLOUT)) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(bot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                lose(bot, std::string("connect: ") + std::strerror(error));
                continue;
            }
            bot.phase = Bot::Phase::handshake;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = bot.index;
            // After the connect only read interest is kept, otherwise a writable socket would keep
            // waking the loop.
            epoll_ctl(epoll_, EPOLL_CTL_MOD, bot.fd, &event);
            if (::send(bot.fd, bot.request.data(), bot.request.size(), MSG_NOSIGNAL) !=
                ssize_t(bot.request.size()))
                lose(bot, "handshake not sent");
            continue;
        }
        if (bot.phase == Bot::Phase::handshake || bot.phase == Bot::Phase::open)
            readFrom(bot);
    }
}

void BotPool::readFrom(Bot& bot) {
    // One recv per event; anything left stays readable and is reported again.
    const ssize_t n = recv(bot.fd, scratch_.data(), scratch_.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        lose(bot, n == 0 ? "closed by the server" : std::strerror(errno));
        return;
    }
    bot.in.append(scratch_.data(), std::size_t(n));
    if (bot.phase == Bot::Phase::handshake) {
        const auto end = bot.in.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        // Any status other than 101 ends the client, reporting the first line of the reply.
        if (bot.in.compare(0, 12, "HTTP/1.1 101") != 0) {
            lose(bot, "handshake refused: " + bot.in.substr(0, bot.in.find("\r\n")));
            return;
        }
        // Bytes after the blank line already belong to frames and stay in in.
        bot.in.erase(0, end + 4);
        bot.phase = Bot::Phase::open;
        if (!bot.pending.empty())
            (void)::send(bot.fd, bot.pending.data(), bot.pending.size(), MSG_NOSIGNAL);
        bot.pending.clear();
        if (callbacks_.opened)
            callbacks_.opened(bot.index);
    }
    // used totals the bytes consumed across frames and is erased once at the end. If lose closed
    // the client, the loop stops and in is left alone.
    std::size_t used = 0;
    while (bot.phase == Bot::Phase::open) {
        std::size_t consumed = 0;
        const auto e = bot.reader.next(bot.in.data() + used, bot.in.size() - used, consumed);
        used += consumed;
        // A none event that still consumed bytes is partial progress, so reading goes on; with
        // nothing consumed, more data is needed.
        if (e.kind == server::ws::FrameEvent::Kind::none) {
            if (consumed == 0)
                break;
        } else if (e.kind == server::ws::FrameEvent::Kind::message) {
            callbacks_.message(bot.index, e.payload);
        } else if (e.kind == server::ws::FrameEvent::Kind::close) {
            lose(bot, "closed by the server with " + std::to_string(e.code));
        } else if (e.kind == server::ws::FrameEvent::Kind::fail) {
            lose(bot, "bad frame from the server: " + std::string(e.reason));
        }
    }
    if (bot.phase == Bot::Phase::open)
        bot.in.erase(0, used);
}

// Closes and reports only on the first call for a client; later calls return at once.
void BotPool::lose(Bot& bot, const std::string& why) {
    if (bot.phase == Bot::Phase::closed)
        return;
    bot.phase = Bot::Phase::closed;
    if (bot.fd >= 0)
        ::close(bot.fd);
    bot.fd = -1;
    if (callbacks_.lost)
        callbacks_.lost(bot.index, why);
}

} // namespace arena::bench
