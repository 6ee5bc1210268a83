#pragma once

#include "scenegraph/geometry.h"
#include "scenegraph/material.h"
#include "scenegraph/node.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace arena::test {

// A short label per node for order and count checks: its name, else "sign" for a plane,
// "rod <radius>" for a cylinder, "light <type>" for a light.
inline std::string label(const Node& n) {
    if (!n.name().empty())
        return n.name();
    if (n.light())
        return "light " + std::to_string(static_cast<int>(n.light()->type));
    if (n.geometry()) {
        if (std::holds_alternative<PlaneShape>(n.geometry()->shape()))
            return "sign";
        if (auto* c = std::get_if<CylinderShape>(&n.geometry()->shape())) {
            char text[32];
            std::snprintf(text, sizeof text, "rod %g", c->radius);
            return text;
        }
    }
    return "?";
}

inline std::vector<std::string> labels(const Node& parent) {
    std::vector<std::string> out;
    for (const auto& c : parent.children())
        out.push_back(label(*c));
    return out;
}

inline int count(const Node& parent, const std::string& what) {
    int n = 0;
    for (const auto& c : parent.children())
        n += label(*c) == what;
    return n;
}

inline const BoxShape& boxOf(const Node& n) {
    return std::get<BoxShape>(n.geometry()->shape());
}

inline void expectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace arena::test
