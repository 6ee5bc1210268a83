#include "generator/layout.h"

#include <nlohmann/json.hpp>

// A saved version as the editor writes it: the default layout, pretty-printed with sorted keys.
std::string benchVersionText() {
    return nlohmann::json::parse(arena::build(arena::Params{})).dump(4) + '\n';
}
