/*
 * Formats the solo round's HUD lines and pause panel from a Game, reading its counters, player
 * position, world size and state. The mission line switches once tags reaches kDrones. The banner
 * picks by precedence (damage, then tag, then capture), and the pause panel shows the result once
 * the round has ended, otherwise the briefing.
 */
#include "playview/hud_text.h"

#include <cmath>

namespace arena::play {

namespace {
// Matches the fixed "5" written into the texts below.
constexpr int kDrones = 5;
// Distance from the centre within which bannerText shows the capturing line.
constexpr double kCaptureRadius = 1.3;
} // namespace

QString missionText(const Game& game) {
    return game.tags < kDrones ? QStringLiteral("01 / TAG THE FIVE PATROL DRONES")
                               : QStringLiteral("02 / HOLD THE CENTRAL OBJECTIVE");
}

QString numbersText(const Game& game) {
    // Truncates remaining to whole seconds: 125.9 shows as TIME 02:05.
    const int s = int(game.remaining);
    return QString::asprintf("SHIELD %03d    TAGS %d / 5    TIME %02d:%02d    SCORE %04d", int(game.health),
                             int(game.tags), s / 60, s % 60, score(game));
}

// Distance in the x–z plane from the arena's centre; height is ignored.
double objectiveDistance(const Game& game) {
    return std::hypot(game.player.x - game.world.width() * 0.5, game.player.z - game.world.depth() * 0.5);
}

QString locationText(const Game& game) {
    // capture is scaled by 0.125 before the percentage, so a capture of 8 shows 100%.
    return QString::asprintf("BRAVO TEAM  /  %.1f m to objective  /  Capture %.0f%%", objectiveDistance(game),
                             game.capture * 0.125 * 100);
}

QString bannerText(const Game& game, double hitFlash, double damageFlash) {
    if (damageFlash > 0)
        return QStringLiteral("SHIELD HIT — FIND COVER");
    if (hitFlash > 0)
        return QStringLiteral("TAG CONFIRMED");
    if (game.tags == kDrones && objectiveDistance(game) < kCaptureRadius)
        return QStringLiteral("CAPTURING OBJECTIVE…");
    return {};
}

// state 1 reads as the win; any other state picks by health, so health below 1 reports the shield,
// else the time.
QString outcomeText(const Game& game) {
    if (game.state == 1)
        return QStringLiteral("All drones tagged. Objective captured.");
    return game.health < 1 ? QStringLiteral("Your shield was depleted.") : QStringLiteral("Time expired.");
}

PauseContent soloPause(const Game& game) {
    // Any non-zero state gives the result panel, which cannot be resumed; in state 0 the
    // briefing's button changes once elapsed is positive.
    if (game.state != 0) {
        return {game.state == 1 ? QStringLiteral("ARENA SECURED") : QStringLiteral("ROUND OVER"),
                outcomeText(game) +
                    QString::asprintf("\n\nScore: %d    Tags: %d / 5    Shots: %d\nRestart to play this "
                                      "layout again.",
                                      score(game), int(game.tags), int(game.shots)),
                game.state == 1 ? QStringLiteral("Objective complete") : QStringLiteral("Round finished"),
                false};
    }
    return {
        QStringLiteral("LASER TAG / SOLO"),
        QStringLiteral("Tag all 5 patrol drones, then hold the central\nobjective for 8 seconds. Use cover "
                       "to block\nenemy lasers. You have 3 minutes.\n\nWASD · Mouse aim · Click to tag · "
                       "Shift sprint"),
        game.elapsed > 0 ? QStringLiteral("Resume round") : QStringLiteral("Enter arena"), true};
}

} // namespace arena::play
