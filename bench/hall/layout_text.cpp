// Kept apart from the scene headers: the generator's Vec3 and the scene graph's differ.
#include "generator/layout.h"

#include <string>

std::string benchLayoutText(double width, double depth, double density) {
    arena::Params p;
    p.width = width;
    p.depth = depth;
    p.density = density;
    return arena::build(p);
}
