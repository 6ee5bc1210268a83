#pragma once

// The words the solo round shows: HUD lines and the pause panel's contents, computed from the
// Game alone so they can be checked without a window.

#include "game/game.h"

#include <QString>

namespace arena::play {

QString missionText(const Game& game);
// "SHIELD 100    TAGS 0 / 5    TIME 03:00    SCORE 0000".
QString numbersText(const Game& game);
QString locationText(const Game& game);
// Damage wins over a tag; the objective line shows only when no flash does.
QString bannerText(const Game& game, double hitFlash, double damageFlash);
// Horizontal distance of the player from the objective at the arena's centre.
double objectiveDistance(const Game& game);

// "All drones tagged. Objective captured.", "Your shield was depleted." or "Time expired.".
QString outcomeText(const Game& game);

struct PauseContent {
    QString title;
    QString text;
    QString button;
    bool resumable = true;
};
// Briefing, paused or result, as the round stands.
PauseContent soloPause(const Game& game);

inline const QString helpText =
    QStringLiteral("WASD move   ·   SHIFT sprint   ·   MOUSE aim   ·   CLICK / SPACE tag   ·   ESC pause");

} // namespace arena::play
