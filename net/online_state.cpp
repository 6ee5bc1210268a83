/*
 * Turns the room server's state message into a StateView and builds the online HUD, pause and
 * input texts. Every read goes through member, which yields a shared null for a missing key or a
 * non-object, and numeric, which maps non-numbers and non-finite values to 0, so the readers never
 * throw on mistyped input. readState walks the players once, sending the entry with the welcome id
 * to LocalEntry and the others to remotes through index. It then reads events into shots, then the
 * clock, intermission and scores, and last builds mission from the player count.
 */
#include "net/online_state.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace arena::online {
namespace {

// Far beyond any arena, near enough that camera and figure transforms stay finite.
constexpr double kMaxCoordinate = 1e5;
// Upper bound for the respawn countdown in bannerText, so the rounded text has at most three
// digits.
constexpr double kMaxRespawn = 999;
// Longest score taken from a string score; numeric scores are never cut.
constexpr qsizetype kMaxScoreText = 12;

// Returns a function-local static null for a non-object or a missing key, so lookups can be
// chained: member(member(x, "a"), "b") on a number yields null, not an exception.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it != object.end() ? *it : none;
}

// Non-numbers (including the null from member), NaN and infinity all read as 0.
double numeric(const nlohmann::json& value) {
    if (!value.is_number())
        return 0;
    const double v = value.get<double>();
    return std::isfinite(v) ? v : 0;
}

// Truncates toward zero, then clamps so the cast never sees an out-of-range value: 3.9 gives 3,
// -3.9 gives -3, 1e12 gives INT_MAX.
int toInt(double value) {
    return int(std::clamp(std::trunc(value), double(INT_MIN), double(INT_MAX)));
}

// Integers keep their exact digits through dump; other numbers get six significant digits, so
// 1234567.5 shows as 1.23457e+06; strings are cut without an ellipsis; anything else reads as "0".
QString scoreText(const nlohmann::json& value) {
    if (value.is_number_integer())
        return QString::fromStdString(value.dump());
    if (value.is_number())
        return QString::number(numeric(value), 'g', 6);
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>()).left(kMaxScoreText);
    return QStringLiteral("0");
}

} // namespace

double number(const nlohmann::json& object, std::string_view key) {
    return numeric(member(object, key));
}

int integer(const nlohmann::json& object, std::string_view key) {
    return toInt(number(object, key));
}

// Booleans are taken as they are; anything else is true only as a finite non-zero number, so the
// string "true" reads false.
bool flag(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& value = member(object, key);
    return value.is_boolean() ? value.get<bool>() : numeric(value) != 0;
}

// A missing or non-array member gives a shared empty array, so iterating the result always works.
const nlohmann::json& list(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json empty = nlohmann::json::array();
    const nlohmann::json& value = member(object, key);
    return value.is_array() ? value : empty;
}

// Missing or non-numeric parts stay 0 and parts past the third are ignored: [1, "x"] gives (1, 0,
// 0).
play::Vec vec(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& value = member(object, key);
    double xyz[3] = {0, 0, 0};
    if (value.is_array())
        for (std::size_t i = 0; i < 3 && i < value.size(); ++i)
            xyz[i] = std::clamp(numeric(value[i]), -kMaxCoordinate, kMaxCoordinate);
    return {xyz[0], xyz[1], xyz[2]};
}

StateView readState(const nlohmann::json& state, const nlohmann::json& playerID, const QString& room) {
    StateView view;
    const nlohmann::json& players = list(state, "players");
    // Counts every entry, including duplicates and ids dropped past kMaxFigures, so the location
    // and mission texts see the raw list size.
    view.playerCount = players.size();
    for (const nlohmann::json& entry : players) {
        const nlohmann::json& id = member(entry, "id");
        // Headings far beyond one turn would only lose precision in the scene's angles.
        const double yaw = std::remainder(number(entry, "yaw"), 2 * std::numbers::pi);
        // Without an id from the welcome no entry is ours, least of all every id-less one.
        if (!playerID.is_null() && id == playerID) {
            // Only the first entry with the local id is used; later duplicates become neither
            // local nor remote.
            if (view.local)
                continue;
            LocalEntry local;
            local.position = vec(entry, "position");
            local.yaw = yaw;
            local.health = integer(entry, "health");
            local.tags = integer(entry, "tags");
            local.team = integer(entry, "team");
            local.banner = bannerText(local.health, number(entry, "respawn"));
            local.location = locationText(room, local.team, players.size());
            view.local = std::move(local);
            continue;
        }
        // Figures are keyed by the JSON id value itself, so 7 and "7" are two figures, and all
        // id-less entries share the null key and merge into one figure.
        auto found = view.index.find(id);
        if (found == view.index.end()) {
            // Once kMaxFigures distinct ids are kept, new ids are dropped, but ids already kept
            // still update.
            if (view.remotes.size() >= kMaxFigures)
                continue;
            found = view.index.emplace(id, view.remotes.size()).first;
            // team is read only when the id is first seen; for a duplicate id the last entry's
            // position, yaw, health and protection win.
            view.remotes.push_back({id, {}, 0, integer(entry, "team"), false, 1});
        }
        RemoteEntry& remote = view.remotes[found->second];
        remote.position = vec(entry, "position");
        remote.yaw = yaw;
        // Health of 0 or less hides the figure; any positive protection dims it.
        remote.hidden = integer(entry, "health") <= 0;
        remote.opacity = number(entry, "protection") > 0 ? kProtectedOpacity : 1.0;
    }

    for (const nlohmann::json& event : list(state, "events")) {
        if (view.shots.size() >= kMaxBeams)
            break;
        play::Shot shot;
        shot.from = vec(event, "from");
        shot.to = vec(event, "to");
        shot.hit = flag(event, "hit");
        // Without a welcome id every shot is hostile, so ownHit stays false.
        shot.hostile = playerID.is_null() || member(event, "shooter") != playerID;
        if (!shot.hostile && shot.hit)
            view.ownHit = true;
        view.shots.push_back(shot);
    }

    // Negative remaining reads as 0 so clockText never gets a negative value.
    view.remaining = std::max(integer(state, "remaining"), 0);
    view.intermission = number(state, "intermission");
    const nlohmann::json& scores = list(state, "scores");
    // Index 0 is Alpha and 1 is Bravo; a shorter list keeps the default "0".
    if (scores.size() > 0)
        view.alphaScore = scoreText(scores[0]);
    if (scores.size() > 1)
        view.bravoScore = scoreText(scores[1]);
    view.mission = missionText(view.playerCount, view.intermission);
    return view;
}

// Fewer than two players wins over intermission; otherwise a positive intermission picks the
// round-finished line.
QString missionText(std::size_t players, double intermission) {
    if (players < 2)
        return QStringLiteral("WAITING FOR A FRIEND — SHARE YOUR ROOM CODE");
    return intermission > 0 ? QStringLiteral("ROUND FINISHED — NEXT ROUND STARTING SOON")
                            : QStringLiteral("TEAM LASER TAG / FIRST TO 20");
}

// Rounded up after clamping to [0, kMaxRespawn], so a respawn of 2.1 shows RESPAWNING IN 3.
QString bannerText(int health, double respawn) {
    if (health > 0)
        return {};
    return QString::asprintf("RESPAWNING IN %.0f", std::ceil(std::clamp(respawn, 0.0, kMaxRespawn)));
}

QString locationText(const QString& room, int team, std::size_t players) {
    // One pass: a room text from the server that holds "%1" stays as it is.
    return QStringLiteral("ROOM %1  /  %2 TEAM  /  %3 PLAYERS")
        .arg(room, team != 0 ? QStringLiteral("BRAVO") : QStringLiteral("ALPHA"), QString::number(players));
}

// Expects non-negative seconds: 125 gives 02:05, and 100 minutes or more prints three minute
// digits.
QString clockText(int remaining) {
    return QString::asprintf("%02d:%02d", remaining / 60, remaining % 60);
}

QString numbersText(const StateView& state, int health, int tags) {
    return QStringLiteral("ALPHA %1 : %2 BRAVO    SHIELD %3    TAGS %4    %5")
        .arg(state.alphaScore, state.bravoScore, QString::asprintf("%03d", health), QString::number(tags),
             clockText(state.remaining));
}

// Team 0 gets the first palette, every other team value the second.
FigureColours figureColours(int team) {
    return team == 0 ? FigureColours{0xD15948, 0xADC7C9, 0xFFA081}
                     : FigureColours{0x428ECB, 0xADC7C9, 0x63D9FF};
}

QString pauseTitle() {
    return QStringLiteral("LASER TAG / MULTIPLAYER");
}

QString pauseText(const QString& room) {
    return QStringLiteral("Room %1 — share this code with friends.\n"
                          "Alpha vs Bravo · First to 20 tags or 3 minutes.\n"
                          "Three hits to tag · Respawn after 3 seconds.\n"
                          "\n"
                          "The online match continues while paused.")
        .arg(room);
}

QString resumeTitle() {
    return QStringLiteral("Enter / resume match");
}

QString disconnectedTitle() {
    return QStringLiteral("DISCONNECTED");
}

// Axes are reduced to their sign, so 0.3 becomes 1 and NaN becomes 0 as both comparisons fail; yaw
// and pitch pass unchanged.
nlohmann::json inputMessage(double forward, double side, double yaw, double pitch, bool sprint, bool fire) {
    const auto step = [](double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    return {{"op", "input"},  {"forward", step(forward)}, {"side", step(side)}, {"yaw", yaw},
            {"pitch", pitch}, {"sprint", sprint},         {"fire", fire}};
}

} // namespace arena::online
