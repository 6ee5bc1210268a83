/*
 * Builds JSON layouts for the tests. generatedLayout parses the generator's output for the given
 * parameters, and hallLayout gives only a parameters object with density and wear fixed at 0.5.
 */
#include "layouts.h"

#include "generator/layout.h"

namespace arena::test {

nlohmann::json generatedLayout(double width, double depth, double density, double wear, std::uint32_t seed) {
    Params p;
    p.seed = seed;
    p.width = width;
    p.depth = depth;
    p.density = density;
    p.wear = wear;
    return nlohmann::json::parse(build(p));
}

nlohmann::json hallLayout(double width, double depth) {
    return {{"parameters", {{"width", width}, {"depth", depth}, {"density", 0.5}, {"wear", 0.5}}}};
}

} // namespace arena::test
