// Kept apart from the scene headers: the generator's Vec3 and the scene graph's differ.
#include "generator/layout.h"

#include <string>

std::string previewLayoutText(double width, double depth, double density, double wear, unsigned seed) {
    arena::Params p;
    p.seed = seed;
    p.width = width;
    p.depth = depth;
    p.density = density;
    p.wear = wear;
    return arena::build(p);
}
