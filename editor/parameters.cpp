/*
 * Turns the sliders' raw values into the generator's rounded parameters, and formats the four
 * value labels with fixed padding between name and number.
 */
#include "editor/parameters.h"

#include "editor/c_format.h"

#include <cmath>

namespace arena {

Params roundedParams(std::uint32_t seed, double width, double depth, double density, double wear) {
    // std::round rounds halves away from zero, unlike printf's labels.
    Params params;
    params.seed = seed;
    params.width = std::round(width);
    params.depth = std::round(depth);
    // Scales to hundredths before rounding: 0.426 becomes 42.6, rounds to 43, and divides back to
    // 0.43.
    params.density = std::round(density * 100) / 100;
    params.wear = std::round(wear * 100) / 100;
    return params;
}

QString widthLabelText(double width) {
    return cFormat("Width                                      %.0f m", width);
}

QString depthLabelText(double depth) {
    return cFormat("Depth                                      %.0f m", depth);
}

QString densityLabelText(double density) {
    // Density is held as a fraction, so 0.43 shows as 43%. The %% prints the percent sign.
    return cFormat("Cover density                          %.0f%%", density * 100);
}

QString wearLabelText(double wear) {
    return cFormat("Surface wear                           %.0f%%", wear * 100);
}

} // namespace arena
