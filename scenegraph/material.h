#pragma once

// Physically based material record. Each property keeps what it holds (nothing, a colour, a
// number or a shared image) as its own field because the runtime export reads the contents
// field by field. Images are shared by pointer identity and never modified once shared.

#include "scenegraph/math.h"

#include <QColor>
#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace arena {

class Material;
using MaterialPtr = std::shared_ptr<Material>;
using ImagePtr = std::shared_ptr<const QImage>;

// 0xRRGGBB (low 24 bits; each byte / 255 an sRGB component) as an opaque sRGB colour.
QColor rgbColor(std::uint32_t rgb);

enum class LightingModel { PhysicallyBased, Blinn, Phong, Lambert, Constant };
enum class WrapMode { Clamp, Repeat, Mirror, ClampToBorder };
enum class FilterMode { None, Nearest, Linear };
enum class BlendMode { Alpha, Add, Multiply, Replace };

class MaterialProperty {
public:
    using Contents = std::variant<std::monostate, QColor, float, ImagePtr>;

    MaterialProperty() = default;
    explicit MaterialProperty(Contents contents)
        : contents_(std::move(contents)) {}

    const Contents& contents() const { return contents_; }
    void setContents(Contents contents) { contents_ = std::move(contents); }
    void setColor(std::uint32_t rgb) { contents_ = rgbColor(rgb); }
    void setColor(const QColor& color) { contents_ = color; }
    void setNumber(float value) { contents_ = value; }
    // A null image empties the property.
    void setImage(ImagePtr image);
    void clear() { contents_ = std::monostate{}; }

    bool isEmpty() const { return std::holds_alternative<std::monostate>(contents_); }
    bool isColor() const { return std::holds_alternative<QColor>(contents_); }
    bool isNumber() const { return std::holds_alternative<float>(contents_); }
    bool isImage() const { return std::holds_alternative<ImagePtr>(contents_); }
    // The held value, or the given fallback when the property holds something else.
    QColor color(const QColor& otherwise = Qt::white) const;
    float number(float otherwise = 0) const;
    ImagePtr image() const; // null unless an image

    float intensity = 1;
    WrapMode wrapS = WrapMode::Clamp;
    WrapMode wrapT = WrapMode::Clamp;
    float maxAnisotropy = 1;
    FilterMode minificationFilter = FilterMode::Linear;
    FilterMode magnificationFilter = FilterMode::Linear;
    FilterMode mipFilter = FilterMode::None;
    // Applied to texture coordinates; translation in the fourth row (m[12], m[13]).
    Mat4 contentsTransform;

private:
    Contents contents_;
};

// A new material draws as plain matte white until told otherwise: white diffuse and multiply,
// metalness 0, roughness 0.5, no normal map, no emission, single-sided, opaque.
class Material {
public:
    Material();
    static MaterialPtr create();
    // An independent material with the same properties; images stay shared.
    MaterialPtr copy() const;

    std::string name;
    LightingModel lightingModel = LightingModel::Blinn;
    MaterialProperty diffuse;
    MaterialProperty metalness;
    MaterialProperty roughness;
    MaterialProperty normal;
    MaterialProperty emission;
    MaterialProperty multiply;
    MaterialProperty ambientOcclusion;
    // Alpha of the whole surface (1 opaque), multiplied with the node's opacity.
    float transparency = 1;
    BlendMode blendMode = BlendMode::Alpha;
    bool doubleSided = false;
    bool writesToDepthBuffer = true;
    bool readsFromDepthBuffer = true;
};

} // namespace arena
