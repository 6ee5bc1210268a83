/*
 * Implements MaterialProperty's typed accessors over its variant, each returning the caller's
 * fallback when another kind is held, and the default material: white diffuse and multiply,
 * metalness 0, roughness 0.5.
 */
#include "scenegraph/material.h"

namespace arena {

// Example: 0xFF8000 gives red 255, green 128, blue 0; the top byte is ignored.
QColor rgbColor(std::uint32_t rgb) {
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

void MaterialProperty::setImage(ImagePtr image) {
    // A null image clears the property instead of storing an empty pointer.
    if (image)
        contents_ = std::move(image);
    else
        clear();
}

QColor MaterialProperty::color(const QColor& otherwise) const {
    const QColor* c = std::get_if<QColor>(&contents_);
    return c ? *c : otherwise;
}

float MaterialProperty::number(float otherwise) const {
    const float* n = std::get_if<float>(&contents_);
    return n ? *n : otherwise;
}

ImagePtr MaterialProperty::image() const {
    const ImagePtr* i = std::get_if<ImagePtr>(&contents_);
    return i ? *i : nullptr;
}

Material::Material() {
    diffuse.setColor(QColor(Qt::white));
    multiply.setColor(QColor(Qt::white));
    metalness.setNumber(0);
    roughness.setNumber(0.5f);
}

MaterialPtr Material::create() {
    return std::make_shared<Material>();
}

MaterialPtr Material::copy() const {
    return std::make_shared<Material>(*this);
}

} // namespace arena
