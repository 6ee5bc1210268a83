#include "game/obstacle_grid.h"

#include <algorithm>
#include <cmath>

namespace arena::play {

namespace {

// Boxes are registered, and queries look, this much wider than exact, so that rounding in the
// cell arithmetic can never drop a box the exact test would have counted.
constexpr double margin = 0.01;
constexpr double baseCell = 2.0;
constexpr int maxAxisCells = 512;
constexpr int maxBoxCells = 64;
// Far more than the largest generated layout needs.
constexpr std::size_t maxEntries = 1 << 18;
// Beyond this, rounding in the cell arithmetic could outgrow the margin.
constexpr double farAway = 1e5;

bool finite(const Vec& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool near(double v) {
    return std::abs(v) < farAway;
}

bool placeable(const Obstacle& box) {
    return finite(box.min) && finite(box.max) && box.min.x <= box.max.x && box.min.z <= box.max.z &&
           near(box.min.x) && near(box.max.x) && near(box.min.z) && near(box.max.z);
}

} // namespace

bool ObstacleGrid::span(double lo, double hi, double origin, int cellCount, int& first, int& last) const {
    const double a = std::floor((lo - origin) / cell);
    const double b = std::floor((hi - origin) / cell);
    if (std::isnan(a) || std::isnan(b)) {
        first = 0;
        last = cellCount - 1;
        return cellCount > 0;
    }
    if (b < 0 || a > cellCount - 1 || a > b)
        return false;
    first = static_cast<int>(std::max(a, 0.0));
    last = static_cast<int>(std::min(b, cellCount - 1.0));
    return true;
}

bool ObstacleGrid::footprint(const Obstacle& box, int& c0, int& c1, int& r0, int& r1) const {
    if (!placeable(box) || !span(box.min.x - margin, box.max.x + margin, x0, columns, c0, c1) ||
        !span(box.min.z - margin, box.max.z + margin, z0, rows, r0, r1))
        return false;
    return (c1 - c0 + 1) * (r1 - r0 + 1) <= maxBoxCells;
}

void ObstacleGrid::fill(Cells& cells, const std::vector<Obstacle>& boxes, bool bodyOnly) const {
    cells = Cells{};
    cells.start.assign(static_cast<std::size_t>(columns) * rows + 1, 0);
    const auto forEachPlaced = [&](auto&& place) {
        for (const Obstacle& box : boxes) {
            if (bodyOnly && !reachesBodyBand(box))
                continue;
            int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
            if (!footprint(box, c0, c1, r0, r1)) {
                place(box, -1);
                continue;
            }
            for (int c = c0; c <= c1; ++c)
                for (int r = r0; r <= r1; ++r)
                    place(box, c * rows + r);
        }
    };
    forEachPlaced([&](const Obstacle&, int at) {
        if (at >= 0)
            ++cells.start[static_cast<std::size_t>(at) + 1];
    });
    for (std::size_t i = 1; i < cells.start.size(); ++i)
        cells.start[i] += cells.start[i - 1];
    cells.boxes.resize(cells.start.back());
    std::vector<std::uint32_t> next(cells.start.begin(), cells.start.end() - 1);
    forEachPlaced([&](const Obstacle& box, int at) {
        if (at < 0)
            cells.always.push_back(box);
        else
            cells.boxes[next[static_cast<std::size_t>(at)]++] = box;
    });
}

void ObstacleGrid::build(const std::vector<Obstacle>& boxes) {
    columns = rows = 0;
    double lowX = INFINITY, highX = -INFINITY, lowZ = INFINITY, highZ = -INFINITY;
    for (const Obstacle& box : boxes) {
        if (!placeable(box))
            continue;
        lowX = std::min(lowX, box.min.x);
        highX = std::max(highX, box.max.x);
        lowZ = std::min(lowZ, box.min.z);
        highZ = std::max(highZ, box.max.z);
    }
    if (lowX <= highX) {
        // A metre of slack around the boxes keeps every registration margin inside the grid.
        x0 = lowX - 1;
        z0 = lowZ - 1;
        const double extentX = highX + 1 - x0;
        const double extentZ = highZ + 1 - z0;
        cell = std::max({baseCell, extentX / maxAxisCells, extentZ / maxAxisCells});
        columns = static_cast<int>(std::ceil(extentX / cell)) + 1;
        rows = static_cast<int>(std::ceil(extentZ / cell)) + 1;
    }
    // A list that would need too many cell entries is scanned whole instead: slower, but the
    // memory stays bounded whatever a document holds.
    std::size_t entries = 0;
    for (const Obstacle& box : boxes) {
        int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
        if (footprint(box, c0, c1, r0, r1))
            entries += static_cast<std::size_t>(c1 - c0 + 1) * (r1 - r0 + 1);
    }
    if (entries > maxEntries)
        columns = rows = 0;
    fill(body, boxes, true);
    fill(rays, boxes, false);
}

bool ObstacleGrid::bodyBlocked(double px, double pz) const {
    for (const Obstacle& box : body.always)
        if (blocksBody(box, px, pz))
            return true;
    const double reach = bodyRadius + margin;
    int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    if (!span(px - reach, px + reach, x0, columns, c0, c1) || !span(pz - reach, pz + reach, z0, rows, r0, r1))
        return false;
    for (int c = c0; c <= c1; ++c) {
        const std::size_t at = static_cast<std::size_t>(c) * rows;
        const Obstacle* box = body.boxes.data() + body.start[at + r0];
        const Obstacle* end = body.boxes.data() + body.start[at + r1 + 1];
        for (; box != end; ++box)
            if (blocksBody(*box, px, pz))
                return true;
    }
    return false;
}

double ObstacleGrid::obstruction(const Vec& origin, const Vec& direction) const {
    double best = rayRange;
    const auto test = [&](const Obstacle* box, const Obstacle* end) {
        double entry = 0;
        for (; box != end; ++box)
            if (rayEntry(*box, origin, direction, entry))
                best = std::min(best, entry);
    };
    test(rays.always.data(), rays.always.data() + rays.always.size());
    if (columns == 0)
        return best;
    if (!finite(origin) || !finite(direction)) {
        // No sweep to trust: every placed box, duplicates and all, gives the same minimum.
        test(rays.boxes.data(), rays.boxes.data() + rays.boxes.size());
        return best;
    }

    // Sweep the columns the ray's floor projection crosses, nearest first, testing in each
    // column the rows the ray passes there. Once the best hit lies before the column's far
    // side, no box further out can come nearer.
    const double reachX = origin.x + direction.x * best;
    int c0 = 0, c1 = 0;
    if (!span(std::min(origin.x, reachX) - margin, std::max(origin.x, reachX) + margin, x0, columns, c0, c1))
        return best;
    const bool ascending = !(direction.x < 0);
    for (int i = 0; i <= c1 - c0; ++i) {
        const int c = ascending ? c0 + i : c1 - i;
        const double left = x0 + c * cell;
        const double right = left + cell;
        double enter = 0;
        double leave = best;
        if (direction.x != 0) {
            const double t1 = (left - margin - origin.x) / direction.x;
            const double t2 = (right + margin - origin.x) / direction.x;
            enter = std::max(enter, std::min(t1, t2));
            leave = std::min(leave, std::max(t1, t2));
        }
        int r0 = 0, r1 = 0;
        if (enter <= leave) {
            const double za = origin.z + direction.z * enter;
            const double zb = origin.z + direction.z * leave;
            if (span(std::min(za, zb) - margin, std::max(za, zb) + margin, z0, rows, r0, r1)) {
                const std::size_t at = static_cast<std::size_t>(c) * rows;
                test(rays.boxes.data() + rays.start[at + r0], rays.boxes.data() + rays.start[at + r1 + 1]);
            }
        }
        const double exit = ((ascending ? right : left) - origin.x) / direction.x;
        if (best <= exit)
            break;
    }
    return best;
}

} // namespace arena::play
