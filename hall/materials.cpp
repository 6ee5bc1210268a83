/*
 * Builds the hall's materials. OAMaterial makes the physically based base material. glow and
 * decalMaterial start from it and add emission. OAFitBox hands a box either one shared material or
 * six per-face copies whose maps are scaled to that face's size.
 */
#include "hall/materials.h"

#include "hall/sign_image.h"
#include "hall/texture.h"

#include <array>

namespace arena {

namespace {

void repeatFiltered(MaterialProperty& p) {
    p.wrapS = WrapMode::Repeat;
    p.wrapT = WrapMode::Repeat;
    p.maxAnisotropy = 8;
    p.mipFilter = FilterMode::Linear;
}

} // namespace

MaterialPtr OAMaterial(const std::string& name, std::uint32_t colour, double metalness, double roughness) {
    auto m = Material::create();
    m->name = name;
    m->lightingModel = LightingModel::PhysicallyBased;
    // A loaded image wins over the colour argument.
    if (auto image = texture(name + "_basecolor.png"))
        m->diffuse.setImage(image);
    else
        m->diffuse.setColor(colour);
    m->metalness.setNumber(static_cast<float>(metalness));
    if (auto image = texture(name + "_roughness.png"))
        m->roughness.setImage(image);
    else
        m->roughness.setNumber(static_cast<float>(roughness));
    if (auto image = texture(name + "_normal.png")) {
        m->normal.setImage(image);
        m->normal.intensity = 0.65f;
    }
    // Set even when a slot holds only a colour or number, so a later image inherits the wrapping.
    repeatFiltered(m->diffuse);
    repeatFiltered(m->normal);
    repeatFiltered(m->roughness);
    return m;
}

MaterialPtr glow(std::uint32_t colour, double intensity) {
    auto m = OAMaterial("emitter", colour, 0.0, 0.3);
    m->emission.setColor(colour);
    m->emission.intensity = static_cast<float>(intensity);
    return m;
}

MaterialPtr decalMaterial(const QString& title, const QString& subtitle, std::uint32_t accent, bool dark) {
    return decalMaterial(signImage(title, subtitle, accent, dark));
}

MaterialPtr decalMaterial(ImagePtr image) {
    // The white base is replaced by the image. The same image feeds emission at 0.07, so the print
    // stays faintly visible in shadow.
    auto m = OAMaterial("decal", 0xFFFFFF, 0.0, 0.83);
    m->diffuse.setImage(image);
    m->emission.setImage(image);
    m->emission.intensity = 0.07f;
    return m;
}

void OAFitBox(Geometry& box, const MaterialPtr& material) {
    const auto* shape = std::get_if<BoxShape>(&box.shape());
    // A missing material, a colour-only diffuse or a non-box shape all fall back to one shared
    // material.
    if (!material || !material->diffuse.isImage() || !shape) {
        box.setMaterial(material);
        return;
    }
    const float w = shape->width, h = shape->height, l = shape->length;
    // Faces in the box's element order: front, right, back, left, top, bottom.
    const std::array<std::array<float, 2>, 6> scales = {
        {{w / 2, h / 2}, {l / 2, h / 2}, {w / 2, h / 2}, {l / 2, h / 2}, {w / 2, l / 2}, {w / 2, l / 2}}};
    std::vector<MaterialPtr> faces;
    faces.reserve(6);
    for (const auto& [sx, sy] : scales) {
        // Each face needs its own copy because the map scale differs per face.
        auto face = material->copy();
        const Mat4 fit = Mat4::scaling({sx, sy, 1});
        face->diffuse.contentsTransform = fit;
        face->normal.contentsTransform = fit;
        face->roughness.contentsTransform = fit;
        faces.push_back(std::move(face));
    }
    box.setMaterials(std::move(faces));
}

} // namespace arena
