#pragma once

// One room's team match, Alpha against Bravo: players, teams and spawns, movement and shots on the
// shared collision code, shields, respawns, the round clock and the state snapshot. Plain data
// driven by fixed steps, so it runs and tests without any socket.

#include "game/movement.h"
#include "rooms/official_arena.h"
#include "rooms/protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace arena::server {

constexpr double kTickSeconds = 1.0 / 30.0;
constexpr std::size_t kRoomCapacity = 8;

struct MatchRules {
    double roundSeconds = 180.0;
    double intermissionSeconds = 5.0;
    double respawnSeconds = 3.0;
    double protectionSeconds = 1.5;
    double weaponCooldown = 0.22;
    int tagLimit = 20;
    int hitDamage = 34;
    double bodyRadius = 0.35;
    double bodyTop = 1.9; // just above the eye, where the head ends
};

struct PlayerInput {
    double forward = 0;
    double side = 0;
    double yaw = 0;
    double pitch = 0;
    bool sprint = false;
    bool fire = false; // latched until the next step
};

struct MatchPlayer {
    std::string id;
    std::string name;
    std::string quotedId; // id and name as JSON strings, written once for every snapshot
    std::string quotedName;
    int team = kAlpha;
    int slot = 0;
    play::Vec position;
    double yaw = 0;
    double pitch = 0;
    int health = 100;
    int tags = 0;
    double respawn = 0;
    double protection = 0;
    double cooldown = 0;
    PlayerInput input;
};

struct MatchShot {
    play::Vec from;
    play::Vec to;
    bool hit = false;
    std::string shooter;
};

class Match {
public:
    Match(std::shared_ptr<const Arena> arena, MatchRules rules = {});

    bool full() const { return players_.size() >= kRoomCapacity; }
    bool empty() const { return players_.empty(); }
    const std::vector<MatchPlayer>& players() const { return players_; }
    const MatchPlayer* player(const std::string& id) const;

    // Joins the smaller team (Alpha on a tie) at a free spawn slot; the room must not be full.
    const MatchPlayer& add(std::string id, std::string name);
    void remove(const std::string& id);
    void input(const std::string& id, const InputMessage& message);

    // Advances the match by one fixed tick.
    void step();

    // The state message for everyone in the room, stamped with the server's tick number; the shots
    // go out once, so they are emptied after it is sent.
    std::string stateText(std::uint64_t tick = 0) const;
    nlohmann::json state() const; // the same, parsed

    void clearEvents() { events_.clear(); }
    const std::vector<MatchShot>& events() const { return events_; }

    double remaining() const { return remaining_; }
    double intermission() const { return intermission_; }
    const std::array<int, 2>& scores() const { return scores_; }

    // Moves a player directly, for tests and tools that stage a situation.
    void place(const std::string& id, const play::Vec& eye, double yaw, double pitch = 0);

private:
    MatchPlayer* find(const std::string& id);
    void spawn(MatchPlayer& player);
    void fire(MatchPlayer& shooter);
    void startRound();

    std::shared_ptr<const Arena> arena_;
    MatchRules rules_;
    std::vector<MatchPlayer> players_;
    std::vector<MatchShot> events_;
    std::array<int, 2> scores_{};
    double remaining_;
    double intermission_ = 0;
};

} // namespace arena::server
