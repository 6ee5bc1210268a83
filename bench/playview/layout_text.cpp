// Kept apart from the scene headers: the generator's Vec3 and the scene graph's differ.
#include "generator/layout.h"

#include <string>

std::string defaultLayoutText() {
    return arena::build(arena::Params{});
}
