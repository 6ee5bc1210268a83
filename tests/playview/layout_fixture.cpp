// Layouts for the play view tests, apart from the scene headers (both name a Vec3).
#include "generator/layout.h"

#include <nlohmann/json.hpp>

namespace arena::test {

nlohmann::json defaultLayout() {
    return nlohmann::json::parse(build(Params{}));
}

// The default arena without props: nothing but the perimeter walls stands in the way.
nlohmann::json openLayout() {
    nlohmann::json layout = defaultLayout();
    layout["props"] = nlohmann::json::array();
    return layout;
}

} // namespace arena::test
