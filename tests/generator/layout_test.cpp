/*
 * Pins down the generator's output: the fixed asset kit, prop placement from placeProps and the
 * full document from build, down to exact byte counts and the rounding of single doubles.
 * Placement fills grid sites by density, 1 filling every site and 0 none, and places props as
 * pairs mirrored through the arena centre, while build validates its parameters before any work.
 */
#include "generator/layout.h"
#include "generator/number_text.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>

namespace {

// Builds Params with the given extents, density and seed; wear keeps its default.
arena::Params params(double width, double depth, double density = 1.0, std::uint32_t seed = 7) {
    arena::Params p;
    p.seed = seed;
    p.width = width;
    p.depth = depth;
    p.density = density;
    return p;
}

TEST(Kit, IsFixedWithItsPartCountsAndDoubleArithmeticOffsets) {
    const auto kit = arena::kit();
    // kit() must give an equal value on every call.
    EXPECT_EQ(kit, arena::kit());
    ASSERT_EQ(kit.size(), 5u);
    const char* types[] = {"wall", "corner", "cover", "barrier", "drums"};
    const std::size_t counts[] = {9, 18, 7, 6, 15};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(kit[i].type, types[i]);
        EXPECT_EQ(kit[i].parts.size(), counts[i]) << types[i];
    }
    // Sizes are stored as plain doubles, so 0.32 prints with all 17 digits.
    EXPECT_EQ(arena::numberText(kit[0].size[1]), "0.32000000000000001");

    // Corner: fixings at 1.24 + (-0.14) and -1.24 + 0.14, summed at run time, not the literal 1.1.
    const auto& corner = kit[1].parts;
    EXPECT_EQ(arena::numberText(corner[5].position[1]), "1.1000000000000001");
    EXPECT_EQ(arena::numberText(corner[9 + 5].position[0]), "-1.1000000000000001");
    // The turned panel swaps only its first two extents.
    EXPECT_EQ(corner[9].size, (arena::Coords{0.22, 2.8, 2.0}));
    EXPECT_EQ(corner[9 + 3].size, (arena::Coords{0.28, 2.8, 0.09}));
    EXPECT_EQ(corner[9 + 1].position, (arena::Coords{-1.24, -1.34, 1.02}));

    EXPECT_EQ(kit[2].parts[5].position, (arena::Coords{0, 0, 0.045}));
    EXPECT_EQ(kit[3].parts[5].material, "yellow");
    EXPECT_EQ(kit[4].parts[10].shape, "cylinder");
    EXPECT_EQ(kit[4].parts[10].position, (arena::Coords{0, 0.46, 0.59}));
}

TEST(Random, IsTheReferenceMersenneTwister) {
    std::mt19937 random(5489);
    // Checks the first three outputs of std::mt19937 for seed 5489, so a standard library that
    // differs would be caught.
    EXPECT_EQ(random(), 3499211612u);
    EXPECT_EQ(random(), 581869302u);
    EXPECT_EQ(random(), 3890346734u);
}

TEST(Build, DefaultLayout) {
    const arena::Params defaults;
    const auto props = arena::placeProps(defaults);
    ASSERT_EQ(props.size(), 26u);
    // The second prop mirrors the first through the centre of the 40 by 25 default arena, 40 - 3.5
    // = 36.5 and 25 - 5 = 20, turned by 180 degrees.
    EXPECT_EQ(props[0], (arena::Prop{0, 3.5, 5, 270, 1473228240}));
    EXPECT_EQ(props[1], (arena::Prop{0, 36.5, 20, 90, 1473228240}));

    const std::string document = arena::build(defaults);
    // The exact byte count catches any change in format or content, and the repeat shows build
    // gives the same text each time.
    EXPECT_EQ(document.size(), 12745u);
    EXPECT_EQ(document, arena::build(defaults));
    EXPECT_NE(document.find("\n    {\"id\":0,\"type\":\"wall\",\"position\":[3.5,5,0],"
                            "\"size\":[0.32000000000000001,2.7999999999999998,2.04],\"rotation\":270,"
                            "\"finish_seed\":1473228240},\n"),
              std::string::npos);
}

TEST(Build, EmptyLayoutAtDensityZero) {
    // At density 0 no props are placed but the kit is still written, and wear 1 is accepted and
    // written back.
    arena::Params p = params(30, 20, 0.0, 20260910);
    p.wear = 1;
    const std::string document = arena::build(p);
    EXPECT_EQ(document.size(), 8756u);
    EXPECT_NE(document.find("\n  \"parameters\":{\"width\":30,\"depth\":20,\"density\":0,\"wear\":1},\n"),
              std::string::npos);
    EXPECT_TRUE(document.ends_with("\n  ],\n  \"props\":[\n  ]\n}\n"));
}

TEST(Build, GridSizesOverIntegerExtents) {
    // Density 1 fills every site: 4 props per grid cell.
    const int columns[] = {3, 4, 5, 6, 7, 8, 9, 10};
    // firstWidth[b] is the smallest integer width with columns[b] columns; the last entry, 81,
    // only ends the loop.
    const int firstWidth[] = {30, 35, 42, 50, 57, 64, 71, 79, 81};
    for (int band = 0; band < 8; ++band) {
        for (int width = firstWidth[band]; width < firstWidth[band + 1]; ++width) {
            EXPECT_EQ(arena::placeProps(params(width, 20)).size(), 4u * columns[band]) << "width " << width;
        }
    }
    const int rows[] = {1, 2, 3, 4, 5, 6, 7};
    // Likewise for rows; width 30 has 3 columns, so each row adds 12 props.
    const int firstDepth[] = {20, 24, 31, 38, 45, 52, 59, 61};
    for (int band = 0; band < 7; ++band) {
        for (int depth = firstDepth[band]; depth < firstDepth[band + 1]; ++depth) {
            EXPECT_EQ(arena::placeProps(params(30, depth)).size(), 12u * rows[band]) << "depth " << depth;
        }
    }
    // 80 by 60 gives 10 columns and 7 rows, 4 * 10 * 7 = 280.
    EXPECT_EQ(arena::placeProps(params(80, 60)).size(), 280u);
}

TEST(Build, ColumnsAccumulateByRepeatedAddition) {
    // Width 42: the fifth column lands exactly on the limit 17.9 and is kept.
    const auto wide42 = arena::placeProps(params(42, 20));
    ASSERT_EQ(wide42.size(), 20u);
    // Index 16 is the first prop of the fifth column, four per column, and its x is compared with
    // the limit computed the same way, half width minus 3.1.
    EXPECT_EQ(wide42[16].x, 42 * 0.5 + (-3.1));
    // Width 78: 3.5 + nine additions of 3.6 overshoots 35.9, so 9 columns, not 10.
    EXPECT_EQ(arena::placeProps(params(78, 20)).size(), 36u);
}

TEST(Build, MirrorKeepsTheRoundingOfTheFarSite) {
    const auto props = arena::placeProps(params(40, 25));
    // Row 0, column 1: near site ids 4/5, far site 6 and its mirror 7.
    EXPECT_EQ(arena::numberText(props[6].x), "32.899999999999999");
    EXPECT_EQ(arena::numberText(props[7].x), "7.1000000000000014");
}

TEST(Build, PropsArePointSymmetricPairsInsideTheGrid) {
    // Seeds at both ends of the range with fractional extents. Each consecutive pair shares asset
    // and finish seed, the second is mirrored and turned by 180, and the first lies between y 5
    // and half depth minus 3.1.
    for (std::uint32_t seed : {0u, 1u, 20260910u, 4294967295u}) {
        const arena::Params p = params(57.5, 43.25, 0.6, seed);
        const auto props = arena::placeProps(p);
        ASSERT_EQ(props.size() % 2, 0u);
        for (std::size_t i = 0; i < props.size(); i += 2) {
            const auto& a = props[i];
            const auto& b = props[i + 1];
            EXPECT_LT(a.asset, 5u);
            EXPECT_EQ(a.asset, b.asset);
            EXPECT_EQ(a.finishSeed, b.finishSeed);
            EXPECT_EQ(a.rotation % 90, 0);
            EXPECT_EQ(b.rotation, (a.rotation + 180) % 360);
            EXPECT_EQ(b.x, p.width - a.x);
            EXPECT_EQ(b.y, p.depth - a.y);
            EXPECT_GE(a.y, 5.0);
            EXPECT_LE(a.y, p.depth / 2 - 3.1);
        }
    }
    // Different seeds must change the document.
    EXPECT_NE(arena::build(params(40, 25, 0.82, 0)), arena::build(params(40, 25, 0.82, 4294967295u)));
}

TEST(Build, ValidatesParametersBeforeAnyWork) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double width, depth, density, wear;
    };
    // NaN and the infinities fail, as do values just outside each bound.
    const Case rejected[] = {
        {nan, 25, 0.5, 0.5}, {inf, 25, 0.5, 0.5},  {40, -inf, 0.5, 0.5}, {40, 25, nan, 0.5},
        {40, 25, 0.5, inf},  {29.999, 25, 0, 0},   {80.001, 25, 0, 0},   {40, 19.999, 0, 0},
        {40, 60.001, 0, 0},  {40, 25, -0.0001, 0}, {40, 25, 1.0001, 0},  {40, 25, 0, -0.0001},
        {40, 25, 0, 1.0001},
    };
    // Each rejection throws runtime_error with the message the command-line tool prints.
    const auto of = [](const Case& c) { return arena::Params{7, c.width, c.depth, c.density, c.wear}; };
    for (const Case& c : rejected) {
        try {
            arena::build(of(c));
            ADD_FAILURE() << c.width << " " << c.depth << " " << c.density << " " << c.wear;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Width must be 30–80 m, depth 20–60 m; density and wear must be 0–1.");
        }
    }
    // All four corners of the allowed range are accepted.
    const Case accepted[] = {{30, 20, 0, 0}, {80, 60, 1, 1}, {30, 60, 1, 0}, {80, 20, 0, 1}};
    for (const Case& c : accepted) {
        EXPECT_NO_THROW(arena::build(of(c)));
    }
}

} // namespace
