// Plain ws on epoll: non-blocking sockets, our own handshake and frames, and a send that goes
// straight to the kernel. Qt's event loop watches only the epoll descriptor, so a wake-up costs the
// same with eight hundred clients as with one, and the room server gets a turn between any two
// clients' reads.

#include "server/transport.h"
#include "server/websocket.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace arena::server {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kEventsPerWait = 256;
constexpr int kAcceptsPerEvent = 64;
constexpr int kHousekeepingMillis = 100;
constexpr ClientId kListener = 0;

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string errnoText() {
    return std::strerror(errno);
}

Peer peerFrom(const sockaddr_storage& address) {
    quint16 port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return peerOf(QHostAddress(reinterpret_cast<const sockaddr*>(&address)), port);
}

struct Chunk {
    std::shared_ptr<const std::string> bytes;
    std::size_t offset = 0;
    std::uint64_t stamp = 0;
};

struct Connection {
    // handshake: reading the request; open: exchanging frames; closing: our close frame or the
    // answer to the client's went out, waiting for its end; dead: closed, freed at the next reap.
    enum class Phase { handshake, open, closing, dead };
    int fd = -1;
    ClientId id = 0;
    Peer from;
    std::string peer;   // for the log
    HandshakeSlot slot; // until the handshake has ended
    Phase phase = Phase::handshake;
    bool peerClosed = false; // its close frame (or its end of the stream) came
    bool writing = false;    // waiting for room in the socket's buffer
    double deadline = 0;     // handshake or closing: cut after this
    std::string in;          // bytes read and not used yet: a partial frame or request head
    ws::FrameReader reader{kMaxFrameBytes};
    std::deque<Chunk> out;
    std::size_t outBytes = 0;
};

class EpollTransport final : public Transport {
public:
    EpollTransport(Handler& handler, const TransportOptions& options)
        : handler_(handler)
        , options_(options)
        , scratch_(kReadChunk) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) {
            error_ = QString::fromStdString("epoll: " + errnoText());
            return;
        }
        notifier_ = new QSocketNotifier(epoll_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { processEvents(); });
        housekeeping_.setInterval(kHousekeepingMillis);
        QObject::connect(&housekeeping_, &QTimer::timeout, [this] { housekeep(); });
        housekeeping_.start();
    }

    ~EpollTransport() override {
        delete notifier_;
        // A server shutting down says so to everyone still connected, as far as each socket has
        // room for it; nobody waits for the answers.
        const std::string goingAway = ws::closeFrame(ws::closeCode::goingAway, "Server shutting down");
        for (auto& [id, c] : connections_) {
            if (c->phase == Connection::Phase::open && c->out.empty())
                (void)::send(c->fd, goingAway.data(), goingAway.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (c->fd >= 0)
                ::close(c->fd);
        }
        if (listen_ >= 0)
            ::close(listen_);
        if (epoll_ >= 0)
            ::close(epoll_);
    }

    bool listen(const QHostAddress& host, quint16 port) override {
        if (epoll_ < 0)
            return false;
        sockaddr_storage address{};
        socklen_t length = 0;
        const bool any = host == QHostAddress(QHostAddress::Any);
        if (host.protocol() == QAbstractSocket::IPv4Protocol) {
            auto& a = reinterpret_cast<sockaddr_in&>(address);
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(host.toIPv4Address());
            length = sizeof a;
        } else if (host.protocol() == QAbstractSocket::IPv6Protocol || any) {
            auto& a = reinterpret_cast<sockaddr_in6&>(address);
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            if (!any) {
                const Q_IPV6ADDR bytes = host.toIPv6Address();
                std::memcpy(&a.sin6_addr, bytes.c, 16);
            }
            length = sizeof a;
        } else {
            error_ = QStringLiteral("unsupported address %1").arg(host.toString());
            return false;
        }
        listen_ = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listen_ < 0)
            return fail("socket");
        const int on = 1, off = 0;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (any)
            setsockopt(listen_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off); // both families
        if (bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0)
            return fail("bind");
        if (::listen(listen_, SOMAXCONN) != 0)
            return fail("listen");
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                                 : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
        address_ = host;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kListener;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &event) != 0)
            return fail("epoll_ctl");
        listening_ = true;
        return true;
    }

    QString errorString() const override { return error_; }
    QHostAddress address() const override { return address_; }
    quint16 port() const override { return port_; }

    std::size_t backlog(ClientId id) const override {
        const auto it = connections_.find(id);
        return it == connections_.end() ? 0 : it->second->outBytes;
    }

    void send(ClientId id, const std::shared_ptr<const std::string>& text, std::uint64_t stamp) override {
        Connection* c = find(id);
        if (!c || c->phase != Connection::Phase::open)
            return;
        // A room's state goes to all its members: frame it once.
        if (text != lastText_) {
            lastText_ = text;
            lastFrame_ = std::make_shared<const std::string>(ws::frame(ws::Opcode::text, *text));
        }
        queue(*c, lastFrame_, stamp);
    }

    void close(ClientId id, int code) override {
        if (Connection* c = find(id); c && c->phase == Connection::Phase::open)
            startClose(*c, code, {});
    }

    void abort(ClientId id) override {
        if (Connection* c = find(id))
            kill(*c);
    }

    void flushAll() override {} // every send() already went as far as the kernel took it

private:
    bool fail(const char* what) {
        error_ = QStringLiteral("%1: %2").arg(what, QString::fromStdString(errnoText()));
        if (listen_ >= 0)
            ::close(listen_);
        listen_ = -1;
        return false;
    }

    Connection* find(ClientId id) {
        const auto it = connections_.find(id);
        return it == connections_.end() || it->second->phase == Connection::Phase::dead ? nullptr
                                                                                        : it->second.get();
    }

    void processEvents() {
        reap();
        epoll_event events[kEventsPerWait];
        const int count = epoll_wait(epoll_, events, kEventsPerWait, 0);
        for (int i = 0; i < count; ++i) {
            // A tick that fell due goes before the next client's frames.
            handler_.yield();
            const epoll_event& event = events[i];
            if (event.data.u64 == kListener) {
                acceptAll();
                continue;
            }
            Connection* c = find(event.data.u64);
            if (!c)
                continue;
            if (event.events & EPOLLOUT)
                writeOut(*c);
            if (c->phase != Connection::Phase::dead && (event.events & (EPOLLIN | EPOLLERR | EPOLLHUP)))
                readFrom(*c);
        }
        reap();
    }

    void acceptAll() {
        for (int i = 0; i < kAcceptsPerEvent; ++i) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&address), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // The pending connection stays, so the listener stays readable: stop watching
                    // it until the housekeeping tick rather than spin on it.
                    logLine("accept failed: " + errnoText() + "; pausing new connections");
                    watchListener(false);
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                           errno != ECONNABORTED) {
                    logLine("accept failed: " + errnoText());
                }
                return;
            }
            const Peer from = peerFrom(address);
            const std::string peer = peerText(from);
            if (connections_.size() >= options_.maxConnections) {
                logRefused(peer, "too many connections");
                ::close(fd);
                continue;
            }
            HandshakeSlot slot = handler_.handshaking(from);
            if (!slot) {
                ::close(fd);
                continue;
            }
            // States are small and must not wait behind the client's delayed acknowledgements.
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->id = nextId_++;
            c->from = from;
            c->peer = peer;
            c->slot = std::move(slot);
            c->deadline = monotonicSeconds() + options_.handshakeTimeout;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = c->id;
            if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
                logLine("epoll_ctl: " + errnoText());
                ::close(fd);
                continue;
            }
            timed_.push_back(c->id);
            connections_.emplace(c->id, std::move(c));
        }
    }

    void readFrom(Connection& c) {
        const ssize_t n = recv(c.fd, scratch_.data(), scratch_.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            // The stream ended or broke: a client that never sent its close frame.
            c.peerClosed = true;
            end(c, closeDescription(ws::closeCode::abnormal, {}));
            return;
        }
        if (c.phase == Connection::Phase::handshake) {
            c.in.append(scratch_.data(), std::size_t(n));
            handshake(c);
            return;
        }
        // Frames are read from the scratch buffer where they arrived whole; only a partial frame's
        // bytes are kept with the connection.
        if (c.in.empty()) {
            const std::size_t used = frames(c, scratch_.data(), std::size_t(n));
            if (c.phase != Connection::Phase::dead)
                c.in.assign(scratch_.data() + used, std::size_t(n) - used);
        } else {
            c.in.append(scratch_.data(), std::size_t(n));
            const std::size_t used = frames(c, c.in.data(), c.in.size());
            if (c.phase != Connection::Phase::dead)
                c.in.erase(0, used);
        }
        // An open connection never holds more than one frame's worth: a bigger one fails the
        // reader. A closing one whose reader failed reads no further, and must not keep all it gets.
        if (c.phase != Connection::Phase::dead && c.in.size() > kMaxFrameBytes + kReadChunk)
            kill(c);
    }

    void handshake(Connection& c) {
        const ws::Handshake h = ws::readHandshake(c.in, kWebSocketPath);
        if (h.status == ws::Handshake::Status::incomplete)
            return;
        if (h.status == ws::Handshake::Status::refused) {
            logRefused(c.peer, h.error);
            (void)::send(c.fd, h.response.data(), h.response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            kill(c);
            return;
        }
        c.in.erase(0, h.consumed);
        c.phase = Connection::Phase::open;
        queue(c, std::make_shared<const std::string>(h.response), 0);
        if (c.phase != Connection::Phase::open)
            return;
        c.slot.reset();
        handler_.connected(c.id, c.from);
        if (c.phase == Connection::Phase::open && !c.in.empty()) {
            const std::size_t used = frames(c, c.in.data(), c.in.size());
            if (c.phase != Connection::Phase::dead)
                c.in.erase(0, used);
        }
    }

    // Hands every whole frame in data to the connection; returns the bytes used.
    std::size_t frames(Connection& c, char* data, std::size_t size) {
        const ClientId id = c.id;
        std::size_t used = 0;
        while (true) {
            std::size_t consumed = 0;
            const ws::FrameEvent e = c.reader.next(data + used, size - used, consumed);
            used += consumed;
            switch (e.kind) {
            case ws::FrameEvent::Kind::none:
                if (consumed == 0)
                    return used;
                break;
            case ws::FrameEvent::Kind::message:
                if (c.phase == Connection::Phase::open) {
                    handler_.received(id, e.payload);
                    // The room server may have closed or cut this very connection.
                    if (!find(id))
                        return used;
                }
                break;
            case ws::FrameEvent::Kind::ping:
                if (c.phase == Connection::Phase::open)
                    queue(c, std::make_shared<const std::string>(ws::frame(ws::Opcode::pong, e.payload)), 0);
                break;
            case ws::FrameEvent::Kind::pong:
                break;
            case ws::FrameEvent::Kind::close:
                c.peerClosed = true;
                if (c.phase == Connection::Phase::open) {
                    const int code = e.code;
                    startClose(c, code, {});
                    handler_.disconnected(id, closeDescription(code, e.payload));
                } else {
                    finishClosing(c);
                }
                return used;
            case ws::FrameEvent::Kind::fail: {
                const std::string reason(e.reason);
                const bool open = c.phase == Connection::Phase::open;
                startClose(c, e.code, reason);
                if (open)
                    handler_.disconnected(id, closeDescription(e.code, reason));
                return used;
            }
            }
            if (c.phase == Connection::Phase::dead)
                return used;
        }
    }

    void startClose(Connection& c, int code, std::string_view reason) {
        if (c.phase == Connection::Phase::closing || c.phase == Connection::Phase::dead)
            return;
        c.phase = Connection::Phase::closing;
        c.deadline = monotonicSeconds() + kCloseGraceSeconds;
        timed_.push_back(c.id);
        queue(c, std::make_shared<const std::string>(ws::closeFrame(code, reason)), 0);
        finishClosing(c);
    }

    // A closing connection ends once both close frames are through.
    void finishClosing(Connection& c) {
        if (c.phase == Connection::Phase::closing && c.peerClosed && c.out.empty())
            kill(c);
    }

    // The transport ends a connection on its own: the room server hears of it once.
    void end(Connection& c, const std::string& reason) {
        const bool open = c.phase == Connection::Phase::open;
        const ClientId id = c.id;
        kill(c);
        if (open)
            handler_.disconnected(id, reason);
    }

    void kill(Connection& c) {
        if (c.phase == Connection::Phase::dead)
            return;
        c.phase = Connection::Phase::dead;
        c.slot.reset();
        ::close(c.fd); // leaves the epoll set with it
        c.fd = -1;
        c.out.clear();
        c.outBytes = 0;
        doomed_.push_back(c.id);
    }

    void queue(Connection& c, std::shared_ptr<const std::string> bytes, std::uint64_t stamp) {
        if (c.phase == Connection::Phase::dead)
            return;
        if (c.out.empty()) {
            const ssize_t n = ::send(c.fd, bytes->data(), bytes->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == ssize_t(bytes->size())) {
                if (stamp)
                    handler_.written(stamp);
                return;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                broken(c);
                return;
            }
            c.outBytes += bytes->size() - std::size_t(std::max<ssize_t>(n, 0));
            c.out.push_back({std::move(bytes), std::size_t(std::max<ssize_t>(n, 0)), stamp});
            setWriting(c, true);
            return;
        }
        c.outBytes += bytes->size();
        c.out.push_back({std::move(bytes), 0, stamp});
        // The room server stops sending states to a client this far behind; answers to its pings
        // must not grow the queue further either.
        if (c.outBytes > kMaxBacklogBytes)
            broken(c, "stopped reading (send backlog over 1 MiB)");
    }

    void writeOut(Connection& c) {
        while (!c.out.empty()) {
            iovec parts[64];
            int count = 0;
            for (auto it = c.out.begin(); it != c.out.end() && count < 64; ++it, ++count) {
                parts[count].iov_base = const_cast<char*>(it->bytes->data() + it->offset);
                parts[count].iov_len = it->bytes->size() - it->offset;
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = std::size_t(count);
            ssize_t n = sendmsg(c.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return;
                broken(c);
                return;
            }
            c.outBytes -= std::size_t(n);
            while (n > 0) {
                Chunk& front = c.out.front();
                const std::size_t left = front.bytes->size() - front.offset;
                if (std::size_t(n) < left) {
                    front.offset += std::size_t(n);
                    return; // the kernel took what it had room for
                }
                n -= ssize_t(left);
                if (front.stamp)
                    handler_.written(front.stamp);
                c.out.pop_front();
            }
        }
        setWriting(c, false);
        finishClosing(c);
    }

    // A send failed for good, or the client is hopelessly behind. It is reported at the next
    // reap, outside of whatever send() the room server is in.
    void broken(Connection& c, std::string reason = closeDescription(ws::closeCode::abnormal, {})) {
        if (c.phase == Connection::Phase::open)
            ended_.emplace_back(c.id, std::move(reason));
        kill(c);
    }

    void setWriting(Connection& c, bool writing) {
        if (c.writing == writing || c.phase == Connection::Phase::dead)
            return;
        c.writing = writing;
        epoll_event event{};
        event.events = EPOLLIN | (writing ? EPOLLOUT : 0u);
        event.data.u64 = c.id;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
    }

    void watchListener(bool on) {
        if (listen_ < 0 || listening_ == on)
            return;
        listening_ = on;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kListener;
        epoll_ctl(epoll_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listen_, &event);
    }

    // Handshakes and closes that take too long.
    void housekeep() {
        reap();
        watchListener(true);
        const double now = monotonicSeconds();
        std::erase_if(timed_, [&](ClientId id) {
            Connection* c = find(id);
            if (!c || c->phase == Connection::Phase::open)
                return true;
            if (now < c->deadline)
                return false;
            if (c->phase == Connection::Phase::handshake)
                logRefused(c->peer, "no WebSocket handshake in time");
            kill(*c);
            return true;
        });
        reap();
    }

    void reap() {
        for (const auto& [id, reason] : std::exchange(ended_, {}))
            handler_.disconnected(id, reason);
        for (const ClientId id : std::exchange(doomed_, {}))
            connections_.erase(id);
    }

    Handler& handler_;
    TransportOptions options_;
    int epoll_ = -1;
    int listen_ = -1;
    bool listening_ = false; // the listener is in the epoll set
    QHostAddress address_;
    quint16 port_ = 0;
    QString error_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer housekeeping_;
    std::unordered_map<ClientId, std::unique_ptr<Connection>> connections_;
    ClientId nextId_ = 1;
    std::vector<ClientId> timed_;  // handshaking or closing connections, which have a deadline
    std::vector<ClientId> doomed_; // closed, freed at the next reap
    std::vector<std::pair<ClientId, std::string>> ended_; // broke inside a send, reported at the reap
    std::vector<char> scratch_;
    std::shared_ptr<const std::string> lastText_; // held, so its address cannot be reused meanwhile
    std::shared_ptr<const std::string> lastFrame_;
};

} // namespace

std::unique_ptr<Transport> makeEpollTransport(Transport::Handler& handler, const TransportOptions& options) {
    return std::make_unique<EpollTransport>(handler, options);
}

} // namespace arena::server
