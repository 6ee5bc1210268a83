#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace arena::test {

// A generated layout document, parsed (kept apart from the scene headers, whose Vec3 differs
// from the generator's).
nlohmann::json generatedLayout(double width = 40, double depth = 25, double density = 0.82,
                               double wear = 0.35, std::uint32_t seed = 20260910);

// Just the parameters a hall needs.
nlohmann::json hallLayout(double width, double depth);

} // namespace arena::test
