#pragma once

// What the online play view shows, computed from the room server's messages without any scene or
// widget: the state message read member by member without trusting a type (a missing or mistyped
// number reads as 0, a missing list as empty), the HUD and pause texts, the remote figures to keep
// (at most kMaxFigures) and the input message.

#include "game/game.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace arena::online {

// A hostile server cannot make the view build more figures or beams than these per state.
constexpr std::size_t kMaxFigures = 64;
constexpr std::size_t kMaxBeams = 64;
constexpr double kHitFlashSeconds = 0.22;
constexpr double kProtectedOpacity = 0.45;

// Member readers. `object` may be any JSON value; a missing member or one of another type reads
// as 0, false or an empty list. Numbers are kept finite and within a sane range.
double number(const nlohmann::json& object, std::string_view key);
int integer(const nlohmann::json& object, std::string_view key); // toward zero, clamped to int
bool flag(const nlohmann::json& object, std::string_view key);   // JSON true or a non-zero number
const nlohmann::json& list(const nlohmann::json& object, std::string_view key);
play::Vec vec(const nlohmann::json& object, std::string_view key); // [x, y, z]; missing parts 0

// The state entry of the local player.
struct LocalEntry {
    play::Vec position;
    double yaw = 0;
    int health = 0;
    int tags = 0;
    int team = 0;
    QString banner;   // "RESPAWNING IN 3" while tagged out, else ""
    QString location; // "ROOM …  /  ALPHA TEAM  /  2 PLAYERS"
};

// Where and how one remote figure stands after a state.
struct RemoteEntry {
    nlohmann::json id;
    play::Vec position;
    double yaw = 0;
    int team = 0; // used only when the figure is built
    bool hidden = false;
    double opacity = 1;
};

// One state message, read.
struct StateView {
    std::optional<LocalEntry> local;  // the first entry whose id is the client's playerID
    std::vector<RemoteEntry> remotes; // in order, one per id, at most kMaxFigures ids
    std::vector<play::Shot> shots;    // at most kMaxBeams
    bool ownHit = false;              // a shot of the local player hit: show the hit marker
    std::size_t playerCount = 0;      // entries in "players"
    int remaining = 0;                // whole seconds, never negative
    double intermission = 0;
    QString alphaScore = QStringLiteral("0");
    QString bravoScore = QStringLiteral("0");
    QString mission;

    // True when the state keeps the remote figure of `id`; figures it does not keep are removed.
    bool keeps(const nlohmann::json& id) const { return index.count(id) != 0; }

    std::map<nlohmann::json, std::size_t> index; // id → position in remotes
};

// Reads a state message for the client whose welcome "id" was `playerID` in room `room`.
StateView readState(const nlohmann::json& state, const nlohmann::json& playerID, const QString& room);

QString missionText(std::size_t players, double intermission);
QString bannerText(int health, double respawn);
QString locationText(const QString& room, int team, std::size_t players);
QString clockText(int remaining); // "02:05"
// "ALPHA 3 : 1 BRAVO    SHIELD 066    TAGS 2    02:05" with the game's own shield and tags.
QString numbersText(const StateView& state, int health, int tags);

// Remote figure colours (0xRRGGBB) chosen from the team when the figure is built.
struct FigureColours {
    std::uint32_t body;
    std::uint32_t head;
    std::uint32_t visor;
};
FigureColours figureColours(int team);

// The pause panel while online, and after the connection failed.
QString pauseTitle();                   // "LASER TAG / MULTIPLAYER"
QString pauseText(const QString& room); // the five lines
QString resumeTitle();                  // "Enter / resume match"
QString disconnectedTitle();            // "DISCONNECTED"

// {"op":"input",…} with the axes as whole steps -1, 0 or 1.
nlohmann::json inputMessage(double forward, double side, double yaw, double pitch, bool sprint, bool fire);

} // namespace arena::online
