#pragma once

// Primitive geometries with real vertex data: positions, unit normals and texture coordinates
// interleaved in one float32 buffer (32 bytes per vertex: position at 0, normal at 12,
// texcoord at 24). Texture coordinates run u to the right and v downwards, (0, 0) being the
// top left of an image as QImage stores it. Every primitive is centred on its node's origin
// and triangles wind counter-clockwise seen from outside.
//
// Identical parameters give geometries that share their vertex and index bytes (each call
// still returns a new Geometry with its own materials list), so a hall of thousands of equal
// boxes holds one buffer per size.

#include "scenegraph/geometry.h"

#include <QFont>
#include <QString>

namespace arena {

// Width along x, height along y, length along z. The chamfer rounds every edge and corner
// inside the given outer size; it is limited to half the smallest size. Six elements, one per
// face, in the order front (+z), right (+x), back (−z), left (−x), top (+y), bottom (−y).
GeometryPtr box(float width, float height, float length, float chamferRadius = 0);

// Axis along y. Elements: side, top (+y), bottom (−y). At least 3 radial segments.
GeometryPtr cylinder(float radius, float height, int radialSegments = 48);

// Axis along y; the height is the whole length including both caps (at least 2·capRadius).
// One element.
GeometryPtr capsule(float capRadius, float height, int radialSegments = 48);

// `segments` around the equator (at least 3), half as many from pole to pole. One element.
GeometryPtr sphere(float radius, int segments = 48);

// Ring in the x/z plane about the y axis. One element.
GeometryPtr torus(float ringRadius, float pipeRadius, int ringSegments = 48, int pipeSegments = 24);

// In the x/y plane facing +z. One element.
GeometryPtr plane(float width, float height);

// Flat text in the x/y plane facing +z, single-sided, baseline at y = 0, starting at x = 0.
// The font's point size (its pixel size when it has none) is the em height in scene units.
// Curves are flattened so that no point strays more than `flatness` scene units from the
// outline (clamped to a sensible minimum). One element; an empty or blank string gives a
// geometry without triangles. The bounding box is that of the drawn outline.
GeometryPtr text(const QString& string, const QFont& font, float flatness = 0.6f);

} // namespace arena
