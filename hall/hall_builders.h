#pragma once

#include "scenegraph/material.h"
#include "scenegraph/math.h"
#include "scenegraph/node.h"

#include <QString>
#include <cstdint>
#include <string>

// The small builders the hall and the prop details are made of.
namespace arena::hall {

// A box of width (x) × height (y) × length (z) centred at (x, y, z) of the parent, its chamfer
// capped at 0.3 × the smallest size, the material fitted with OAFitBox; named, added, returned.
NodePtr box(const NodePtr& parent, const std::string& name, double x, double y, double z, double width,
            double height, double length, const MaterialPtr& material, double chamfer);

// A 12-sided cylinder from a to b (parent coordinates) with its axis along a → b; unnamed.
NodePtr rod(const NodePtr& parent, Vec3 a, Vec3 b, double radius, const MaterialPtr& material);

// A printed sign width × width/2 facing +z, turned by yaw about y, centred at (x, y, z).
NodePtr sign(const NodePtr& parent, const QString& title, const QString& subtitle, double x, double y,
             double z, double width, double yaw, std::uint32_t accent, bool dark);

} // namespace arena::hall
