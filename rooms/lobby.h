#pragma once

// Every connection and room of one server, without sockets: the network layer reports
// connections, frames and the clock, and sends what the lobby queues. Each client is treated as
// hostile; whatever it sends ends, at worst, its own connection.

#include "rooms/match.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace arena::server {

using ClientId = std::uint64_t;

struct LobbyOptions {
    std::size_t maxRooms = 1000;
    // So that one host cannot take every seat or room from the rest: one address may hold this
    // many connections (and as many more still in their handshake) and have created this many of
    // the open rooms. Enough for two full rooms of players behind one home or club router.
    std::size_t maxConnectionsPerAddress = 16;
    std::size_t maxRoomsPerAddress = 4;
    double joinTimeout = 10.0;   // seconds from connecting to the join
    double idleTimeout = 30.0;   // seconds without any message
    int messagesPerSecond = 120; // more in one second are dropped unread
    MatchRules rules;
};

// One thing for the network layer to do. Broadcasts share their text.
struct Outgoing {
    ClientId client = 0;
    std::shared_ptr<const std::string> text; // a text frame to send, or none with close
    int closeCode = 0;                       // non-zero: close the connection with this code
};

class Lobby {
public:
    using Log = std::function<void(std::string_view)>;
    using Random = std::function<std::uint32_t()>;

    // random picks room codes; by default the system's random source.
    Lobby(std::shared_ptr<const Arena> arena, LobbyOptions options, Log log = {}, Random random = {});

    // peer names the connection in the log; address is what the per-address limits count it
    // against.
    void connect(ClientId client, double now, std::string_view peer, std::string_view address);
    // A connection from address begins its handshake: false when the address has as many under
    // way as it may hold connections. Every true is followed by one endHandshake.
    bool beginHandshake(std::string_view address);
    void endHandshake(std::string_view address);
    void handleMessage(ClientId client, std::string_view text, double now);
    // The connection is gone (closed by either side); safe to call for unknown clients.
    void disconnect(ClientId client, std::string_view reason);
    // `steps` fixed steps of every room (more than one when the server catches up after a stall),
    // then one state to each member, and the time-outs. `number` is the server's tick count, stamped
    // on every state so a client can tell a late state from a missed one.
    void tick(double now, int steps = 1, std::uint64_t number = 0);

    std::vector<Outgoing> takeOutgoing();
    // The same into a buffer the caller keeps, so the queue's memory is reused tick after tick.
    void takeOutgoing(std::vector<Outgoing>& into);

    std::size_t clientCount() const { return clients_.size(); }
    std::size_t roomCount() const { return rooms_.size(); }
    const Match* room(const std::string& code) const;
    // The room code and player id of a joined client, empty otherwise.
    std::string roomOf(ClientId client) const;
    std::string playerIdOf(ClientId client) const;

private:
    struct Client {
        std::string peer;
        std::string address;
        std::string playerId; // empty until joined
        std::string room;
        double connectedAt = 0;
        double lastMessage = 0;
        double windowStart = 0;
        int windowCount = 0;
        bool throttled = false; // logged once per window
    };
    struct Room {
        Match match;
        std::vector<ClientId> members;
        std::string creator; // the address it counts against
    };
    // What one address holds.
    struct Share {
        std::size_t handshakes = 0;
        std::size_t connections = 0;
        std::size_t rooms = 0;
    };

    void join(ClientId id, Client& client, const nlohmann::json& message);
    void refuse(ClientId id, std::string_view text, int code);
    void leaveRoom(ClientId id, Client& client);
    void forget(std::unordered_map<ClientId, Client>::iterator it);
    void release(const std::string& address, std::size_t Share::*count);
    std::string freshRoomCode();
    void send(ClientId id, std::string text);
    void log(const std::string& line) const;

    std::shared_ptr<const Arena> arena_;
    LobbyOptions options_;
    Log log_;
    Random random_;
    std::unordered_map<ClientId, Client> clients_;
    std::map<std::string, Room> rooms_;             // ordered, so every run steps the rooms alike
    std::unordered_map<std::string, Share> shares_; // by address; none holds nothing
    std::vector<Outgoing> outgoing_;
    std::uint64_t nextPlayer_ = 1;
};

} // namespace arena::server
