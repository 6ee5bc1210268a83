#pragma once

// Pieces of the renderer's development scenes (the viewer's demo and the benchmark's hall):
// materials from a folder of texture images and the hall's camera look.

#include "scenegraph/scene.h"

#include <QString>
#include <map>

namespace arena::demo {

class MaterialFolder {
public:
    explicit MaterialFolder(QString path)
        : path_(std::move(path)) {}

    // The image of that file in the folder, read once; null when it is missing or unreadable.
    ImagePtr image(const QString& file);
    // A physically based material of the colour and values with the folder's maps for `name`
    // (NAME_basecolor.png, NAME_roughness.png, NAME_normal.png at intensity 0.65) where they
    // exist: repeating, trilinear, up to 8× anisotropy.
    MaterialPtr surface(const QString& name, std::uint32_t rgb, float metalness, float roughness);

private:
    QString path_;
    std::map<QString, ImagePtr> images_;
};

// The hall's dark background and its interior reflection (from the folder) as the lighting
// environment.
void setHallSurroundings(Scene& scene, MaterialFolder& folder);

// A hall luminaire's downward-facing spot as the development scenes hang it: warm or cool white,
// reaching `range` metres, and when it casts a shadow, a soft one of the given alpha.
LightPtr luminaireSpot(bool warm, float range, bool castsShadow, int shadowAlpha);

// A physically based material of one colour.
MaterialPtr plain(std::uint32_t rgb, float metalness, float roughness);
// `base` glowing in the colour at the intensity.
MaterialPtr glowing(MaterialPtr base, std::uint32_t rgb, float intensity);
// A camera with the hall's photographic look: HDR at a fixed exposure, bloom, ambient
// occlusion and vignetting.
CameraPtr hallCamera(float fieldOfView, float zNear);

} // namespace arena::demo
