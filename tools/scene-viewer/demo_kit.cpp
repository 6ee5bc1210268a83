/*
 * Builds the development scenes' materials, surroundings, spot lights and camera from fixed
 * settings. MaterialFolder caches images from one folder by file name, so each file is read from
 * disk at most once per MaterialFolder object. surface() layers the cached maps over a plain()
 * material, and setHallSurroundings takes its environment image through the same cache. glowing()
 * changes the material behind the pointer it receives and returns that same pointer.
 */
#include "demo_kit.h"

#include <QDir>

namespace arena::demo {

ImagePtr MaterialFolder::image(const QString& file) {
    // A cached null also counts as a hit, so a file that is missing is looked up on disk only
    // once.
    auto it = images_.find(file);
    if (it != images_.end())
        return it->second;
    // QDir::filePath joins the file name to the folder path; a QImage that fails to load is null.
    QImage loaded(QDir(path_).filePath(file));
    ImagePtr shared = loaded.isNull() ? nullptr : std::make_shared<const QImage>(std::move(loaded));
    // The result is stored whether or not it is null; the key is new here because find missed.
    images_.emplace(file, shared);
    return shared;
}

MaterialPtr MaterialFolder::surface(const QString& name, std::uint32_t rgb, float metalness,
                                    float roughness) {
    // Maps are looked up as the name plus a suffix, e.g. "steel" reads steel_basecolor.png,
    // steel_roughness.png and steel_normal.png; a property whose file is absent keeps the plain
    // value.
    MaterialPtr m = plain(rgb, metalness, roughness);
    m->name = name.toStdString();
    if (ImagePtr i = image(name + QStringLiteral("_basecolor.png")))
        m->diffuse.setImage(i);
    if (ImagePtr i = image(name + QStringLiteral("_roughness.png")))
        m->roughness.setImage(i);
    if (ImagePtr i = image(name + QStringLiteral("_normal.png"))) {
        m->normal.setImage(i);
        // The normal strength is set only when a normal map was found.
        m->normal.intensity = 0.65f;
    }
    // Wrapping and filtering are set on all three properties whether or not a map was found.
    for (MaterialProperty* p : {&m->diffuse, &m->normal, &m->roughness}) {
        p->wrapS = p->wrapT = WrapMode::Repeat;
        p->maxAnisotropy = 8;
        p->mipFilter = FilterMode::Linear;
    }
    return m;
}

MaterialPtr plain(std::uint32_t rgb, float metalness, float roughness) {
    MaterialPtr m = Material::create();
    m->lightingModel = LightingModel::PhysicallyBased;
    m->diffuse.setColor(rgb);
    m->metalness.setNumber(metalness);
    m->roughness.setNumber(roughness);
    return m;
}

MaterialPtr glowing(MaterialPtr base, std::uint32_t rgb, float intensity) {
    base->emission.setColor(rgb);
    base->emission.intensity = intensity;
    return base;
}

void setHallSurroundings(Scene& scene, MaterialFolder& folder) {
    scene.background.setColor(0x111B22);
    // Without the reflection image the scene keeps only the background colour, and its lighting
    // environment is left untouched.
    if (ImagePtr environment = folder.image(QStringLiteral("interior_reflection.png"))) {
        scene.lightingEnvironment.setImage(environment);
        scene.lightingEnvironment.intensity = 1.1f;
    }
}

LightPtr luminaireSpot(bool warm, float range, bool castsShadow, int shadowAlpha) {
    LightPtr spot = makeLight(LightType::Spot);
    // `warm` picks one of two fixed colours; the cone, intensity and falloff are the same for
    // both.
    spot->color = warm ? QColor(0xFF, 0xE4, 0xBD) : QColor(0xCC, 0xE1, 0xEE);
    spot->intensity = 1700;
    spot->spotInnerAngle = 75;
    spot->spotOuterAngle = 115;
    spot->attenuationStartDistance = 2;
    spot->attenuationEndDistance = range;
    spot->attenuationFalloffExponent = 1.3f;
    spot->castsShadow = castsShadow;
    spot->shadowMapSize = {2048, 2048};
    spot->shadowRadius = 3;
    // Only the alpha of the shadow colour varies, taken as QColor's 0 to 255 range.
    spot->shadowColor = QColor(0, 0, 0, shadowAlpha);
    return spot;
}

CameraPtr hallCamera(float fieldOfView, float zNear) {
    CameraPtr camera = makeCamera();
    camera->fieldOfView = fieldOfView;
    camera->zNear = zNear;
    // zFar is fixed at 200 whatever zNear is passed; exposure adaptation is off, so only the fixed
    // offset moves exposure.
    camera->zFar = 200;
    camera->wantsHDR = true;
    camera->wantsExposureAdaptation = false;
    camera->exposureOffset = 0.05f;
    camera->bloomIntensity = 0.18f;
    camera->bloomThreshold = 1.2f;
    camera->screenSpaceAmbientOcclusionIntensity = 0.85f;
    camera->screenSpaceAmbientOcclusionRadius = 0.35f;
    camera->screenSpaceAmbientOcclusionBias = 0.03f;
    camera->vignettingIntensity = 0.18f;
    camera->vignettingPower = 1.4f;
    return camera;
}

} // namespace arena::demo
