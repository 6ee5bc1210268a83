#pragma once

#include "scenegraph/geometry.h"
#include "scenegraph/material.h"

#include <QString>
#include <cstdint>
#include <string>

namespace arena {

// A physically based material named `name`. Its base colour, roughness and normal maps come
// from materials/<name>_basecolor.png, _roughness.png and _normal.png when those load; the
// colour and roughness arguments stand in for missing files (a base colour image is used
// untinted). Metalness is always the argument. Every map repeats, with 8× anisotropic and
// linear mip filtering. Always a new material.
MaterialPtr OAMaterial(const std::string& name, std::uint32_t colour, double metalness, double roughness);

// An "emitter" material glowing in `colour` at `intensity`.
MaterialPtr glow(std::uint32_t colour, double intensity);

// The printed sign face: a "decal" material showing the sign image, faintly self-lit.
MaterialPtr decalMaterial(ImagePtr signImage);
MaterialPtr decalMaterial(const QString& title, const QString& subtitle, std::uint32_t accent, bool dark);

// Puts `material` on the six faces of a box geometry. A textured material (image diffuse) is
// copied per face with its maps scaled to repeat once per 2 m of that face; a plain-colour one
// is shared by all faces untouched. Geometry that is no box gets the material as it is.
void OAFitBox(Geometry& box, const MaterialPtr& material);

} // namespace arena
