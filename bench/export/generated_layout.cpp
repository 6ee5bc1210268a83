// Apart from the scene headers: the generator's Vec3 and the scene graph's share a name.
#include "generator/layout.h"

#include <nlohmann/json.hpp>

nlohmann::json generatedLayout(double width, double depth, double density) {
    arena::Params params;
    params.width = width;
    params.depth = depth;
    params.density = density;
    return nlohmann::json::parse(arena::build(params));
}
