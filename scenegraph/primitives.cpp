#include "scenegraph/primitives.h"

namespace arena {

GeometryPtr box(float width, float height, float length, float chamferRadius) {
    return Geometry::create({}, {}, BoxShape{width, height, length, chamferRadius});
}
GeometryPtr cylinder(float radius, float height, int radialSegments) {
    return Geometry::create({}, {}, CylinderShape{radius, height, radialSegments});
}
GeometryPtr capsule(float capRadius, float height, int) {
    return Geometry::create({}, {}, CapsuleShape{capRadius, height});
}
GeometryPtr sphere(float radius, int segments) {
    return Geometry::create({}, {}, SphereShape{radius, segments});
}
GeometryPtr torus(float ringRadius, float pipeRadius, int, int) {
    return Geometry::create({}, {}, TorusShape{ringRadius, pipeRadius});
}
GeometryPtr plane(float width, float height) {
    return Geometry::create({}, {}, PlaneShape{width, height});
}

} // namespace arena
