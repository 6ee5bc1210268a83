#include "game/movement.h"

#include <algorithm>
#include <cmath>

namespace arena::play {

namespace {

constexpr double walkSpeed = 3.6;
constexpr double sprintSpeed = 5.8;
constexpr double substepLength = 0.08;

} // namespace

Vec viewDirection(double yaw, double pitch) {
    return {-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};
}

void moveBody(const World& world, Vec& position, double yaw, double forward, double side, bool sprint,
              double dt) {
    const double m = std::hypot(forward, side);
    // Also refuses NaN and infinite input: a non-finite walk has no sensible end point.
    if (!(m > 0) || !std::isfinite(m))
        return;
    forward /= std::max(m, 1.0);
    side /= std::max(m, 1.0);
    const double speed = sprint ? sprintSpeed : walkSpeed;
    const double s = std::sin(yaw);
    const double c = std::cos(yaw);
    const double dx = dt * speed * (side * c - forward * s);
    const double dz = dt * speed * (-forward * c - side * s);
    // Checked as a double before the conversion: a NaN or huge count is no integer at all, and
    // a merely large one would walk for minutes.
    const double count = std::ceil(std::hypot(dx, dz) / substepLength);
    if (!(count <= maxSubsteps) || !std::isfinite(position.x) || !std::isfinite(position.z))
        return;
    const int n = std::max(static_cast<int>(count), 1);
    const double stepX = dx / n;
    const double stepZ = dz / n;
    for (int i = 0; i < n; ++i) {
        // One axis at a time, so a blocked axis leaves the other free to slide.
        const double x = position.x + stepX;
        if (world.standable(x, position.z))
            position.x = x;
        const double z = position.z + stepZ;
        if (world.standable(position.x, z))
            position.z = z;
    }
}

} // namespace arena::play
