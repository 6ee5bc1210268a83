/*
 * Holds one server's clients, rooms and per-address counts, and turns reported connections, frames
 * and ticks into a queue of Outgoing frames and closes that the network layer drains with
 * takeOutgoing. A connection counts against its address, and its first message must be a join that
 * creates a room or enters one; later messages are rate-limited and passed to the room's Match.
 * Every exit (refuse, disconnect, a time-out in tick) goes through forget, which leaves the room,
 * frees it when empty and releases the address's counts. tick steps every room and queues one
 * shared state text to its members.
 */
#include "rooms/lobby.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace arena::server {
namespace {

// Quotes and escapes the text as a JSON string, so ids, names and codes can be spliced into
// hand-written JSON.
std::string jsonText(std::string_view text) {
    return nlohmann::json(text).dump();
}

} // namespace

// The default random source is held by a shared_ptr because std::random_device cannot be copied
// and std::function must be.
Lobby::Lobby(std::shared_ptr<const Arena> arena, LobbyOptions options, Log log, Random random)
    : arena_(std::move(arena))
    , options_(options)
    , log_(std::move(log))
    , random_(std::move(random)) {
    if (!log_)
        log_ = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
    if (!random_)
        random_ = [device = std::make_shared<std::random_device>()] { return (*device)(); };
}

void Lobby::log(const std::string& line) const {
    log_(line);
}

// Close code 0 marks a plain text frame; the connection stays open.
void Lobby::send(ClientId id, std::string text) {
    outgoing_.push_back(Outgoing{id, std::make_shared<const std::string>(std::move(text)), 0});
}

std::vector<Outgoing> Lobby::takeOutgoing() {
    return std::exchange(outgoing_, {});
}

// Clears the caller's buffer, then swaps, so the caller gets the queue and the lobby keeps the old
// buffer's capacity for the next frames.
void Lobby::takeOutgoing(std::vector<Outgoing>& into) {
    into.clear();
    into.swap(outgoing_);
}

const Match* Lobby::room(const std::string& code) const {
    const auto it = rooms_.find(code);
    return it == rooms_.end() ? nullptr : &it->second.match;
}

std::string Lobby::roomOf(ClientId client) const {
    const auto it = clients_.find(client);
    return it == clients_.end() ? std::string() : it->second.room;
}

std::string Lobby::playerIdOf(ClientId client) const {
    const auto it = clients_.find(client);
    return it == clients_.end() ? std::string() : it->second.playerId;
}

// The connection is counted before the check, so with a limit of 16 the 17th from one address
// raises the count to 17 and is refused at once; refuse goes through forget, which releases that
// count again.
void Lobby::connect(ClientId client, double now, std::string_view peer, std::string_view address) {
    disconnect(client, "replaced by a new connection"); // ids are not reused; if one were, no ghost stays
    Client c;
    c.peer = peer;
    c.address = address;
    c.connectedAt = c.lastMessage = c.windowStart = now;
    clients_[client] = std::move(c);
    log("client " + std::to_string(client) + " connected from " + std::string(peer));
    // Every client is counted while it is known, this one too until it is refused.
    if (++shares_[std::string(address)].connections > options_.maxConnectionsPerAddress) {
        log("address " + std::string(address) + " is at its limit of " +
            std::to_string(options_.maxConnectionsPerAddress) + " connections");
        refuse(client, message::tooManyConnections, closeCode::policy);
    }
}

// On refusal, release with no counter only erases the share if it holds nothing, so a share this
// call created empty does not linger.
bool Lobby::beginHandshake(std::string_view address) {
    Share& share = shares_[std::string(address)];
    if (share.handshakes >= options_.maxConnectionsPerAddress) {
        release(std::string(address), nullptr);
        return false;
    }
    ++share.handshakes;
    return true;
}

void Lobby::endHandshake(std::string_view address) {
    release(std::string(address), &Share::handshakes);
}

// count points to one of the Share's counters, or is null to just drop an entry that holds
// nothing; the decrement stops at 0, so an unmatched release cannot wrap the unsigned count.
void Lobby::release(const std::string& address, std::size_t Share::*count) {
    const auto it = shares_.find(address);
    if (it == shares_.end())
        return;
    Share& share = it->second;
    if (count && share.*count > 0)
        --(share.*count);
    if (share.handshakes == 0 && share.connections == 0 && share.rooms == 0)
        shares_.erase(it);
}

// Messages are counted in one-second windows that restart on the first message a second or more
// after the window began. With 120 per second, the 121st message in a window and every later one
// are dropped unread, logged once. Throttling is checked before the size limit, and an oversized
// frame closes without error text.
void Lobby::handleMessage(ClientId id, std::string_view text, double now) {
    const auto it = clients_.find(id);
    if (it == clients_.end())
        return; // closed already; frames still in flight mean nothing
    Client& client = it->second;
    client.lastMessage = now;
    if (now - client.windowStart >= 1.0) {
        client.windowStart = now;
        client.windowCount = 0;
        client.throttled = false;
    }
    if (++client.windowCount > options_.messagesPerSecond) {
        if (!client.throttled)
            log("client " + std::to_string(id) + " sends too fast; dropping messages");
        client.throttled = true;
        return;
    }
    if (text.size() > kMaxFrameBytes) {
        refuse(id, {}, closeCode::tooBig);
        return;
    }
    if (client.playerId.empty()) {
        // Parsing with exceptions off turns bad JSON into a discarded value instead of throwing,
        // and that value goes to join.
        join(id, client, nlohmann::json::parse(text.begin(), text.end(), nullptr, false));
        return;
    }
    const auto message = readClientMessage(text);
    if (!message || !message->op) {
        refuse(id, message::malformed, closeCode::policy);
    } else if (*message->op == "input") {
        // at cannot miss here: a joined client's room is erased only when its last member leaves,
        // and leaveRoom then clears client.room.
        rooms_.at(client.room).match.input(client.playerId, message->input);
    } else if (*message->op == "join") {
        refuse(id, message::alreadyJoined, closeCode::policy);
    }
    // Other operations are ignored, as the client ignores what it does not know.
}

// An empty room field creates a room counted against the joining address, subject to
// maxRoomsPerAddress and maxRooms; any other code is normalized and must name an open room with a
// free seat. Player ids come from a counter never reset, so P1, P2 and so on are not reused in the
// lobby's life.
void Lobby::join(ClientId id, Client& client, const nlohmann::json& message) {
    const auto request = readJoin(message);
    if (!request) {
        refuse(id, message::unsupportedProtocol, closeCode::policy);
        return;
    }
    std::string code;
    if (request->room.empty()) {
        Share& share = shares_[client.address];
        if (share.rooms >= options_.maxRoomsPerAddress) {
            log("address " + client.address + " is at its limit of " +
                std::to_string(options_.maxRoomsPerAddress) + " open rooms");
            refuse(id, message::tooManyRooms, closeCode::policy);
            return;
        }
        code = freshRoomCode();
        if (code.empty()) {
            refuse(id, message::serverFull, closeCode::policy);
            return;
        }
        // The creator's address is stored so the room's count returns to that address when the
        // room empties, even after its creator has gone.
        rooms_.emplace(code, Room{Match(arena_, options_.rules), {}, client.address});
        ++share.rooms;
        log("room " + code + " created by client " + std::to_string(id));
    } else {
        code = normalizeRoomCode(request->room);
        const auto room = rooms_.find(code);
        if (room == rooms_.end()) {
            refuse(id, message::roomNotFound, closeCode::policy);
            return;
        }
        if (room->second.match.full()) {
            refuse(id, message::roomFull, closeCode::policy);
            return;
        }
    }
    Room& room = rooms_.at(code);
    client.playerId = "P" + std::to_string(nextPlayer_++);
    client.room = code;
    const MatchPlayer& player = room.match.add(client.playerId, request->name);
    room.members.push_back(id);
    // The layout is written once at start; the welcome only wraps it.
    send(id, R"({"id":)" + jsonText(client.playerId) + R"(,"layout":)" + arena_->layoutText +
                 R"(,"op":"welcome","room":)" + jsonText(code) + "}");
    log("client " + std::to_string(id) + " joined room " + code + " as " + client.playerId + " " +
        jsonText(player.name) + (player.team == kAlpha ? " (Alpha)" : " (Bravo)") + ", " +
        std::to_string(room.members.size()) + " in the room");
}

// Returns empty when maxRooms rooms are open or 64 random codes in a row are taken; join turns
// either into serverFull.
std::string Lobby::freshRoomCode() {
    if (rooms_.size() >= options_.maxRooms)
        return {};
    // 32^6 codes against at most a few thousand rooms: a clash is rare, a long run of them a broken
    // random source, which must not hang the server.
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string code;
        for (std::size_t i = 0; i < kRoomCodeLength; ++i)
            code += kRoomCodeAlphabet[random_() % kRoomCodeAlphabet.size()];
        if (!rooms_.contains(code))
            return code;
    }
    return {};
}

// Queues the optional error text, then a textless close, and forgets the client at once, so frames
// still arriving for it are ignored by handleMessage. Unknown clients are skipped, so a second
// refuse does nothing.
void Lobby::refuse(ClientId id, std::string_view text, int code) {
    const auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    if (!text.empty())
        send(id, errorMessage(text));
    outgoing_.push_back(Outgoing{id, nullptr, code});
    forget(it);
    log("client " + std::to_string(id) + " closed (" + std::to_string(code) +
        "): " + (text.empty() ? std::string("frame too large") : std::string(text)));
}

void Lobby::disconnect(ClientId id, std::string_view reason) {
    const auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    forget(it);
    log("client " + std::to_string(id) + " disconnected: " + std::string(reason));
}

// leaveRoom needs the client's room and player id, release its address; both run before erase
// invalidates the iterator.
void Lobby::forget(std::unordered_map<ClientId, Client>::iterator it) {
    leaveRoom(it->first, it->second);
    release(it->second.address, &Share::connections);
    clients_.erase(it);
}

// The last member leaving frees the room and returns its count to the creator's address.
void Lobby::leaveRoom(ClientId id, Client& client) {
    const auto it = rooms_.find(client.room);
    if (client.room.empty() || it == rooms_.end())
        return;
    Room& room = it->second;
    room.match.remove(client.playerId);
    std::erase(room.members, id);
    if (room.members.empty()) {
        release(room.creator, &Share::rooms);
        rooms_.erase(it);
        log("room " + client.room + " freed");
    }
    client.room.clear();
}

// Time-outs are gathered first and refused afterwards, since refuse erases from clients_ and would
// break the loop. An unjoined client is judged by joinTimeout only, a joined one by idleTimeout.
// Each room's state text is built once and shared by pointer among its members, and events are
// cleared right after, so each shot appears in one state.
void Lobby::tick(double now, int steps, std::uint64_t number) {
    std::vector<std::pair<ClientId, std::string_view>> expired;
    for (const auto& [id, client] : clients_) {
        if (client.playerId.empty() && now - client.connectedAt >= options_.joinTimeout)
            expired.emplace_back(id, message::joinTimeout);
        else if (now - client.lastMessage >= options_.idleTimeout)
            expired.emplace_back(id, message::idleTimeout);
    }
    for (const auto& [id, text] : expired)
        refuse(id, text, closeCode::policy);

    for (auto& [code, room] : rooms_) {
        for (int i = 0; i < steps; ++i)
            room.match.step(); // shots of every step stay queued for the one state below
        const auto text = std::make_shared<const std::string>(room.match.stateText(number));
        room.match.clearEvents();
        for (const ClientId member : room.members)
            outgoing_.push_back(Outgoing{member, text, 0});
    }
}

} // namespace arena::server
