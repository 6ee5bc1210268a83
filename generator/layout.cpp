/*
 * Builds the fixed five-module kit once and places props for a set of parameters, then hands both
 * to the document writer. build runs placeProps, which rejects out-of-range parameters before any
 * draw, then walks a half-grid of sites with an MT19937 seeded from params.seed. Each filled site
 * yields a pair of props mirrored through the arena centre, so the layout is point-symmetric.
 * kitAssets caches the kit in a function-local static that build, placeProps and the writer all
 * share; kit returns a copy of it.
 */
#include "generator/layout.h"

#include "generator/layout_document.h"

#include <cmath>
#include <random>
#include <stdexcept>

namespace arena {

const char* const kInvalidParametersMessage =
    "Width must be 30\u201380 m, depth 20\u201360 m; density and wear must be 0\u20131.";

namespace {

// The argument order (material, position, size, shape) differs from the field order of Part, which
// starts with shape.
void addPart(Asset& asset, const char* material, Coords position, Coords size, const char* shape) {
    asset.parts.push_back(Part{shape, material, position, size});
}

// Offsets are added at run time on purpose: sums such as 1.24 + (-0.14) keep their double rounding,
// which shows in the document's 17-digit numbers.
void addWallPanel(Asset& asset, double x, double y, bool turned) {
    // A turned panel swaps its x and y extents so that it runs along y instead of x.
    const Coords panel = turned ? Coords{0.22, 2.8, 2.0} : Coords{2.8, 0.22, 2.0};
    const Coords rail = turned ? Coords{0.28, 2.8, 0.09} : Coords{2.8, 0.28, 0.09};
    const Coords post{0.12, 0.12, 2.04};
    const Coords fixing{0.04, 0.04, 0.04};
    addPart(asset, "fiberglass_sand", {x, y, 1.0}, panel, "box");
    if (turned) {
        // Posts sit at ±1.34 along the panel, which is half the 2.8 m panel less half the 0.12 m
        // post, so they end flush with its ends.
        addPart(asset, "steel", {x + 0.0, y + (-1.34), 1.02}, post, "box");
        addPart(asset, "steel", {x + 0.0, y + 1.34, 1.02}, post, "box");
    } else {
        addPart(asset, "steel", {x + (-1.34), y + 0.0, 1.02}, post, "box");
        addPart(asset, "steel", {x + 1.34, y + 0.0, 1.02}, post, "box");
    }
    // Rails at heights 0.08 and 1.92 cap the bottom and top of the 2.0 m panel, which is centred
    // at 1.0.
    addPart(asset, "steel", {x, y, 0.08}, rail, "box");
    addPart(asset, "steel", {x, y, 1.92}, rail, "box");
    // Four fixings, at ±0.95 along the panel and heights 0.17 and 1.83, sit 0.14 off one face: −y
    // for an unturned panel, +x for a turned one.
    for (double station : {-0.95, 0.95}) {
        for (double z : {0.17, 1.83}) {
            const Coords at = turned ? Coords{x + 0.14, y + station, z} : Coords{x + station, y + (-0.14), z};
            addPart(asset, "steel", at, fixing, "box");
        }
    }
}

std::vector<Asset> makeKit() {
    std::vector<Asset> assets;
    assets.reserve(5);

    Asset wall{"wall", {2.8, 0.32, 2.04}, {}};
    addWallPanel(wall, 0, 0, false);
    assets.push_back(std::move(wall));

    // Two panels, one along x at y = 1.24 and one turned along y at x = −1.24, meet in an L inside
    // the 2.8 × 2.8 footprint.
    Asset corner{"corner", {2.8, 2.8, 2.04}, {}};
    addWallPanel(corner, 0, 1.24, false);
    addWallPanel(corner, -1.24, 0, true);
    assets.push_back(std::move(corner));

    Asset cover{"cover", {1.24, 1.24, 1.25}, {}};
    addPart(cover, "fiberglass_graphite", {0, 0, 0.6}, {1.2, 1.2, 1.2}, "box");
    addPart(cover, "steel", {-0.56, -0.56, 0.6}, {0.12, 0.12, 1.2}, "box");
    addPart(cover, "steel", {-0.56, 0.56, 0.6}, {0.12, 0.12, 1.2}, "box");
    addPart(cover, "steel", {0.56, -0.56, 0.6}, {0.12, 0.12, 1.2}, "box");
    addPart(cover, "steel", {0.56, 0.56, 0.6}, {0.12, 0.12, 1.2}, "box");
    addPart(cover, "steel", {0, 0, 0.045}, {1.24, 1.24, 0.08}, "box");
    addPart(cover, "steel", {0, 0, 1.21}, {1.24, 1.24, 0.08}, "box");
    assets.push_back(std::move(cover));

    Asset barrier{"barrier", {2.8, 1.2, 1.2}, {}};
    addPart(barrier, "fiberglass_sand", {0, 0, 0.6}, {2.8, 0.35, 1.2}, "box");
    addPart(barrier, "steel", {-1.1, 0, 0.08}, {0.22, 1.2, 0.16}, "box");
    addPart(barrier, "steel", {-1.1, 0, 0.6}, {0.12, 0.4, 1.2}, "box");
    addPart(barrier, "steel", {1.1, 0, 0.08}, {0.22, 1.2, 0.16}, "box");
    addPart(barrier, "steel", {1.1, 0, 0.6}, {0.12, 0.4, 1.2}, "box");
    addPart(barrier, "yellow", {0, 0, 1.16}, {2.8, 0.39, 0.08}, "box");
    assets.push_back(std::move(barrier));

    // Three drums in a triangle, each a 0.76 m cylinder with four slightly wider hoops at fixed
    // heights.
    Asset drums{"drums", {1.72, 1.7, 1.18}, {}};
    const double centres[3][2] = {{-0.44, -0.3}, {0.44, -0.3}, {0, 0.46}};
    for (const auto& c : centres) {
        const Coords hoop{0.78, 0.78, 0.065};
        addPart(drums, "fiberglass_blue", {c[0], c[1], 0.59}, {0.76, 0.76, 1.14}, "cylinder");
        for (double z : {0.08, 0.4, 0.78, 1.12}) {
            addPart(drums, "steel", {c[0], c[1], z}, hoop, "cylinder");
        }
    }
    assets.push_back(std::move(drums));
    return assets;
}

// One output of the reference MT19937 scaled into [0, 1); never the two-output canonical draw.
double unitDraw(std::mt19937& random) {
    // One 32-bit output times 2^-32 stays in [0, 1); for example 2^31 gives 0.5, and the largest
    // output still gives less than 1.
    return static_cast<double>(random()) * 0x1p-32;
}

} // namespace

const std::vector<Asset>& kitAssets() {
    // Built on the first call; every later call returns the same object, which is what lets the
    // writer recognise the kit by address.
    static const std::vector<Asset> assets = makeKit();
    return assets;
}

std::vector<Asset> kit() {
    return kitAssets();
}

bool parametersValid(double width, double depth, double density, double wear) {
    // NaN compares false with every bound, so it would pass the range tests below; the finite
    // checks are what reject it.
    if (!std::isfinite(width) || !std::isfinite(depth)) {
        return false;
    }
    if (width < 30 || width > 80 || depth < 20 || depth > 60) {
        return false;
    }
    if (!std::isfinite(density) || density < 0 || density > 1) {
        return false;
    }
    return std::isfinite(wear) && wear >= 0 && wear <= 1;
}

std::vector<Prop> placeProps(const Params& params) {
    if (!parametersValid(params.width, params.depth, params.density, params.wear)) {
        throw std::runtime_error(kInvalidParametersMessage);
    }
    // Each draw below consumes exactly one output, so the same seed and parameters always give the
    // same props.
    std::mt19937 random(params.seed);
    const double assetCount = static_cast<double>(kitAssets().size());
    // Rows only cover the lower half; mirroring supplies the upper half. For depth 25, rowLimit is
    // 9.4, so y takes 5.0 and 8.5 and stops at 12.0.
    const double rowLimit = params.depth * 0.5 + (-3.1);
    const double columnLimit = params.width * 0.5 + (-3.1);

    std::vector<Prop> props;
    // 280 is the count for width 80 and depth 60: 7 rows, 10 columns, two sites per column and two
    // props per site.
    props.reserve(280);
    // Positions accumulate by repeated addition, never 5.0 + 3.5 * k: the rounding decides whether the
    // last row or column fits (width 78 has 9 columns, not 10).
    for (double y = 5.0; rowLimit >= y; y += 3.5) {
        for (double x = 3.5; columnLimit >= x; x += 3.6) {
            // Each column gives a site at x and one at width − x; for width 40 and x = 3.5 these
            // are 3.5 and 36.5.
            for (const double cx : {x, params.width - x}) {
                // A skipped site consumes one draw and a filled site four. With density 1 every
                // site is filled, since draws stay below 1.
                if (unitDraw(random) > params.density) {
                    continue;
                }
                // The draw scaled by the asset count and truncated gives an index from 0 to 4.
                const auto asset = static_cast<std::size_t>(unitDraw(random) * assetCount);
                const auto rotation = static_cast<std::int32_t>(unitDraw(random) * 4.0) * 90;
                const std::uint32_t finishSeed = random();
                props.push_back(Prop{asset, cx, y, rotation, finishSeed});
                // The partner is reflected through the centre and turned half a turn; for width 40
                // and depth 25, (3.5, 5) at 270° pairs with (36.5, 20) at 90°, sharing one finish
                // seed.
                props.push_back(
                    Prop{asset, params.width - cx, params.depth - y, (rotation + 180) % 360, finishSeed});
            }
        }
    }
    return props;
}

std::string build(const Params& params) {
    // Placement validates first, so invalid parameters throw before any text is written.
    const std::vector<Prop> props = placeProps(params);
    return writeLayoutDocument(params, kitAssets(), props);
}

} // namespace arena
