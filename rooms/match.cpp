/*
 * Runs one room's team game on a fixed step: players join, leave and send input between steps,
 * step advances timers, movement, respawns and shots, and stateText writes the snapshot the lobby
 * broadcasts. input records only the latest wishes and a latched trigger; step applies them,
 * moving every living player before any fires. Shots are tested against the world and opposing
 * players' cylinders and kept in events_ until the caller clears them after writing a state. A
 * round ends at the tag limit or when the clock runs out; an intermission then counts down and
 * startRound resets scores and respawns everyone.
 */
#include "rooms/match.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace arena::server {
namespace {

// Infinite, so any real distance compares smaller.
constexpr double kMiss = std::numeric_limits<double>::infinity();

// Distance along a unit ray to a player's body, a vertical cylinder standing on the floor; kMiss
// when the ray passes by. An origin inside the body hits at 0.
double rayToBody(const play::Vec& o, const play::Vec& d, const play::Vec& eye, double radius, double top) {
    // Clips the ray interval [0, 1000] first by the infinite cylinder in x and z, then by the
    // floor and top planes. From 3 metres out along x with radius 0.5 at body height, the
    // quadratic gives 2.5 and 3.5, so the hit is at 2.5.
    double near = 0;
    double far = 1000;
    const double ox = o.x - eye.x;
    const double oz = o.z - eye.z;
    const double a = d.x * d.x + d.z * d.z;
    const double c = ox * ox + oz * oz - radius * radius;
    // A vertical ray keeps its distance from the axis, so it hits only if it starts inside the
    // circle.
    if (a < 1e-12) {
        if (c > 0)
            return kMiss;
    } else {
        const double b = ox * d.x + oz * d.z;
        const double disc = b * b - a * c;
        if (disc < 0)
            return kMiss;
        const double s = std::sqrt(disc);
        near = std::max(near, (-b - s) / a);
        far = std::min(far, (-b + s) / a);
    }
    // A level ray stays at its start height, which must lie between floor and top.
    if (std::abs(d.y) < 1e-9) {
        if (o.y < 0 || o.y > top)
            return kMiss;
    } else {
        const double t1 = (0 - o.y) / d.y;
        const double t2 = (top - o.y) / d.y;
        near = std::max(near, std::min(t1, t2));
        far = std::min(far, std::max(t1, t2));
    }
    return near <= far ? near : kMiss;
}

// Snapshots carry millimetres and milliradians: shorter text, nothing the view could show.
// Dividing by the scale (not multiplying by its inverse) gives the double nearest to the short
// decimal, so it prints as "1.65" and not "1.6500000000000001".
double rounded(double value) {
    return std::round(value * 1000.0) / 1000.0;
}

// Shortest text that reads back as the same number; non-finite values (never expected) as 0 so the
// message stays JSON.
template <typename Number>
void appendNumber(std::string& out, Number value) {
    char buffer[32];
    if constexpr (std::is_floating_point_v<Number>) {
        if (!std::isfinite(value))
            value = 0;
    }
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendVec(std::string& out, const play::Vec& v) {
    out += '[';
    appendNumber(out, rounded(v.x));
    out += ',';
    appendNumber(out, rounded(v.y));
    out += ',';
    appendNumber(out, rounded(v.z));
    out += ']';
}

} // namespace

// The round clock starts full.
Match::Match(std::shared_ptr<const Arena> arena, MatchRules rules)
    : arena_(std::move(arena))
    , rules_(rules)
    , remaining_(rules.roundSeconds) {}

const MatchPlayer* Match::player(const std::string& id) const {
    const auto it = std::find_if(players_.begin(), players_.end(), [&](const auto& p) { return p.id == id; });
    return it == players_.end() ? nullptr : &*it;
}

// The non-const lookup reuses player, so the search is written once.
MatchPlayer* Match::find(const std::string& id) {
    return const_cast<MatchPlayer*>(std::as_const(*this).player(id));
}

// The newcomer joins the smaller team, Alpha on a tie: with two Alpha and one Bravo it goes to
// Bravo. Its slot is the lowest free one on that team; if all but the last are taken, the loop
// stops at kSpawnSlots - 1, which may then be shared. Id and name are quoted once here so
// stateText need not escape them every tick.
const MatchPlayer& Match::add(std::string id, std::string name) {
    std::array<int, 2> size{};
    for (const auto& p : players_)
        ++size[p.team];
    MatchPlayer player;
    player.id = std::move(id);
    player.name = std::move(name);
    player.quotedId = nlohmann::json(player.id).dump();
    player.quotedName = nlohmann::json(player.name).dump();
    player.team = size[kAlpha] <= size[kBravo] ? kAlpha : kBravo;
    for (player.slot = 0; player.slot < kSpawnSlots - 1; ++player.slot) {
        const bool taken = std::any_of(players_.begin(), players_.end(), [&](const auto& p) {
            return p.team == player.team && p.slot == player.slot;
        });
        if (!taken)
            break;
    }
    spawn(player);
    players_.push_back(std::move(player));
    return players_.back();
}

void Match::remove(const std::string& id) {
    std::erase_if(players_, [&](const auto& p) { return p.id == id; });
}

// Missing fields keep their last value, so a client may send only what changed.
void Match::input(const std::string& id, const InputMessage& message) {
    MatchPlayer* player = find(id);
    if (!player)
        return;
    PlayerInput& in = player->input;
    in.forward = message.forward.value_or(in.forward);
    in.side = message.side.value_or(in.side);
    in.yaw = message.yaw.value_or(in.yaw);
    in.pitch = message.pitch.value_or(in.pitch);
    in.sprint = message.sprint.value_or(in.sprint);
    // Several inputs may arrive within one tick; a trigger pull in any of them counts.
    in.fire = in.fire || message.fire.value_or(false);
}

// The input's yaw and pitch are set too, because step copies them onto the player and would
// otherwise turn it back.
void Match::place(const std::string& id, const play::Vec& eye, double yaw, double pitch) {
    if (MatchPlayer* player = find(id)) {
        player->position = eye;
        player->yaw = player->input.yaw = yaw;
        player->pitch = player->input.pitch = pitch;
    }
}

// Clears the trigger so a pull latched before death or the round's end does not fire on arrival.
void Match::spawn(MatchPlayer& player) {
    player.position = arena_->spawns[player.team][player.slot];
    player.yaw = player.input.yaw = arena_->spawnYaw[player.team];
    player.pitch = player.input.pitch = 0;
    player.health = 100;
    player.respawn = 0;
    player.protection = rules_.protectionSeconds;
    player.cooldown = 0;
    player.input.fire = false;
}

void Match::startRound() {
    scores_ = {0, 0};
    remaining_ = rules_.roundSeconds;
    for (auto& p : players_) {
        p.tags = 0;
        spawn(p);
    }
}

// During an intermission only its countdown runs and triggers are discarded; at its end a new
// round starts. The clock runs only with two or more players. Timers compare against 1e-9 because
// repeated subtraction of dt leaves tiny remainders.
void Match::step() {
    constexpr double dt = kTickSeconds;
    if (intermission_ > 0) {
        for (auto& p : players_)
            p.input.fire = false;
        intermission_ -= dt;
        if (intermission_ <= 1e-9) {
            intermission_ = 0;
            startRound();
        }
        return;
    }
    if (players_.size() >= 2)
        remaining_ = std::max(remaining_ - dt, 0.0);

    for (auto& p : players_) {
        p.cooldown = std::max(p.cooldown - dt, 0.0);
        p.protection = std::max(p.protection - dt, 0.0);
        if (p.health <= 0) {
            p.input.fire = false;
            p.respawn = std::max(p.respawn - dt, 0.0);
            if (p.respawn <= 1e-9)
                spawn(p);
            continue;
        }
        p.yaw = p.input.yaw;
        p.pitch = p.input.pitch;
        // The solo game's own movement and collision.
        play::moveBody(arena_->world, p.position, p.yaw, p.input.forward, p.input.side, p.input.sprint, dt);
    }
    // A separate pass, so every shot of this step sees every player already moved.
    for (auto& p : players_) {
        const bool trigger = p.input.fire;
        p.input.fire = false;
        if (trigger && p.health > 0 && p.cooldown <= 0)
            fire(p);
    }
    // Whichever condition ends the round, the intermission starts on this step and blocks play
    // from the next.
    if (scores_[kAlpha] >= rules_.tagLimit || scores_[kBravo] >= rules_.tagLimit || remaining_ <= 1e-9)
        intermission_ = rules_.intermissionSeconds;
}

// Firing ends the shooter's protection at once. The nearest of the world's obstruction and each
// eligible body wins; teammates, the dead and protected players are passed by. Health is clamped
// at 0, so any lethal hit scores exactly one tag.
void Match::fire(MatchPlayer& shooter) {
    shooter.cooldown = rules_.weaponCooldown;
    shooter.protection = 0;
    const play::Vec o = shooter.position;
    const play::Vec d = play::viewDirection(shooter.yaw, shooter.pitch);
    double best = arena_->world.obstruction(o, d);
    MatchPlayer* target = nullptr;
    for (auto& p : players_) {
        if (p.team == shooter.team || p.health <= 0 || p.protection > 0)
            continue;
        const double t = rayToBody(o, d, p.position, rules_.bodyRadius, rules_.bodyTop);
        if (t < best) {
            best = t;
            target = &p;
        }
    }
    events_.push_back(MatchShot{o, play::Vec{o.x + d.x * best, o.y + d.y * best, o.z + d.z * best},
                                target != nullptr, shooter.id});
    if (!target)
        return;
    target->health = std::max(target->health - rules_.hitDamage, 0);
    if (target->health == 0) {
        target->respawn = rules_.respawnSeconds;
        ++shooter.tags;
        ++scores_[shooter.team];
    }
}

// The reserve sizes come from rough per-part text lengths, to avoid regrowing the string.
std::string Match::stateText(std::uint64_t tick) const {
    // Written by hand rather than through a JSON tree: a hundred rooms write one each tick. Keys
    // stand in sorted order, as nlohmann writes them.
    std::string out;
    out.reserve(180 + players_.size() * 190 + events_.size() * 110);
    out += R"({"events":[)";
    for (std::size_t i = 0; i < events_.size(); ++i) {
        const MatchShot& e = events_[i];
        out += i ? R"(,{"from":)" : R"({"from":)";
        appendVec(out, e.from);
        out += e.hit ? R"(,"hit":true,"shooter":)" : R"(,"hit":false,"shooter":)";
        out += nlohmann::json(e.shooter).dump();
        out += R"(,"to":)";
        appendVec(out, e.to);
        out += '}';
    }
    out += R"(],"intermission":)";
    appendNumber(out, rounded(intermission_));
    out += R"(,"op":"state","players":[)";
    for (std::size_t i = 0; i < players_.size(); ++i) {
        const MatchPlayer& p = players_[i];
        out += i ? R"(,{"health":)" : R"({"health":)";
        appendNumber(out, p.health);
        out += R"(,"id":)";
        out += p.quotedId;
        out += R"(,"name":)";
        out += p.quotedName;
        out += R"(,"position":)";
        appendVec(out, p.position);
        out += R"(,"protection":)";
        appendNumber(out, rounded(p.protection));
        out += R"(,"respawn":)";
        appendNumber(out, rounded(p.respawn));
        out += R"(,"tags":)";
        appendNumber(out, p.tags);
        out += R"(,"team":)";
        appendNumber(out, p.team);
        out += R"(,"yaw":)";
        appendNumber(out, rounded(p.yaw));
        out += '}';
    }
    out += R"(],"remaining":)";
    // Whole seconds, rounded up, after taking off 1e-9 so a remainder a hair over 12 from float
    // steps still reads 12.
    appendNumber(out, static_cast<int>(std::ceil(remaining_ - 1e-9)));
    out += R"(,"scores":[)";
    appendNumber(out, scores_[kAlpha]);
    out += ',';
    appendNumber(out, scores_[kBravo]);
    out += R"(],"tick":)";
    appendNumber(out, tick);
    out += '}';
    return out;
}

// Parses the hand-written text back into a tree, so it matches what clients receive, at the cost
// of a full parse.
nlohmann::json Match::state() const {
    return nlohmann::json::parse(stateText());
}

} // namespace arena::server
