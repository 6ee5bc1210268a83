#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arena {

// Generation parameters. The ranges are enforced by build() and by the layout reader, not here.
struct Params {
    std::uint32_t seed = 20260910;
    double width = 40;     // meters along x, 30 – 80
    double depth = 25;     // meters along y, 20 – 60
    double density = 0.82; // probability that a candidate site is filled, 0 – 1
    double wear = 0.35;    // surface wear for the preview, 0 – 1
};

using Coords = std::array<double, 3>;

// One primitive of a kit module, in the module's local frame (origin at the footprint centre, on the floor).
struct Part {
    std::string shape;    // "box" or "cylinder"
    std::string material; // "fiberglass_sand", "fiberglass_graphite", "fiberglass_blue", "steel" or "yellow"
    Coords position{};    // centre of the primitive
    Coords size{};        // extent along x, y, z

    bool operator==(const Part&) const = default;
};

// One reusable module of the kit.
struct Asset {
    std::string type;
    Coords size{}; // stated footprint and height; not always the bounding box of the parts
    std::vector<Part> parts;

    bool operator==(const Asset&) const = default;
};

// One placed module in the arena frame; props always stand on the floor.
struct Prop {
    std::size_t asset = 0; // index into kit()
    double x = 0;
    double y = 0;
    std::int32_t rotation = 0; // degrees about z: 0, 90, 180 or 270
    std::uint32_t finishSeed = 0;

    bool operator==(const Prop&) const = default;
};

// The fixed kit: "wall", "corner", "cover", "barrier", "drums", in that order.
std::vector<Asset> kit();

// The same kit, built once; for callers that only read it.
const std::vector<Asset>& kitAssets();

// True when the four parameters are finite and within 30–80, 20–60, 0–1 and 0–1 (bounds included).
bool parametersValid(double width, double depth, double density, double wear);

// The props that build() places for these parameters, in placement order. Throws like build().
std::vector<Prop> placeProps(const Params& params);

// The layout document (schema 2) for these parameters, byte for byte the same on every machine.
// Throws std::runtime_error with the user-facing message when the parameters are out of range.
std::string build(const Params& params);

// The message build() throws for invalid parameters.
extern const char* const kInvalidParametersMessage;

} // namespace arena
