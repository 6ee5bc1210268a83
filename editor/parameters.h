#pragma once

#include "generator/layout.h"

#include <QString>
#include <cstdint>

namespace arena {

// The generator's parameters from the controls' values: width and depth to whole meters, density
// and wear to hundredths, halves away from zero.
Params roundedParams(std::uint32_t seed, double width, double depth, double density, double wear);

// The value labels above the four sliders, formatted from the sliders' own values.
QString widthLabelText(double width);
QString depthLabelText(double depth);
QString densityLabelText(double density);
QString wearLabelText(double wear);

} // namespace arena
