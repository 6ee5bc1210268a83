#include "render/renderer.h"

#include "render/frustum.h"
#include "render/gpu_mesh.h"
#include "render/light_clusters.h"
#include "render/pass_timer.h"
#include "render/post_process.h"
#include "render/scene_gather.h"
#include "render/shadow_maps.h"
#include "render/texture_cache.h"
#include "scenegraph/scene.h"

#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace arena {

using namespace arena::render;

namespace {

constexpr int kMaxDirectional = 4;
// Software GL bins everything a pass draws before its threads rasterize any of it. Handed over
// in parts of about this many triangles, one part is rasterized while the next is binned.
constexpr std::size_t kSoftwareGlPartTriangles = 16000;
// Casters whose shadows the half-resolution mask can hold: three channels, depth in the fourth.
constexpr std::size_t kMaskedCasters = 3;
enum Unit {
    UnitDiffuse,
    UnitMetalness,
    UnitRoughness,
    UnitNormal,
    UnitEmission,
    UnitMultiply,
    UnitEnvironment,
    UnitShadow,
    UnitLights,
    UnitClusters,
    UnitIndices,
    UnitShadowMask
};

// Maps clip space to shadow texture coordinates and depth.
const Mat4 kShadowBias = [] {
    Mat4 m = Mat4::scaling({0.5f, 0.5f, 0.5f});
    m.m[12] = m.m[13] = m.m[14] = 0.5f;
    return m;
}();

// A light as the shaders read it, four vec4: position and range (0: directional); radiance and
// type (0 directional, 1 omni, 2 spot); travel direction and `shadowChannel` (1 + the shadow
// mask channel of a caster lit with the clustered lights, else 0); cone scale and bias,
// falloff exponent and fade scale.
void packLight(const LightItem& l, std::vector<float>& out, int shadowChannel = 0) {
    bool directional = l.type == LightType::Directional;
    bool spot = l.type == LightType::Spot;
    float range = directional ? 0 : l.end > 0 ? l.end : 1e6f;
    // The cone's smoothstep and the fade over distance as a scale and a bias, so the shaders
    // multiply where they would divide for every light of every pixel.
    float coneScale = spot ? 1 / std::max(l.cosInner - l.cosOuter, 1e-4f) : 0.0f;
    float coneBias = spot ? -l.cosOuter * coneScale : 1.0f;
    float fadeScale = 1 / std::max(range - std::min(l.start, range * 0.999f), 1e-4f);
    float values[16] = {l.position.x,  l.position.y,  l.position.z,  range,
                        l.radiance.x,  l.radiance.y,  l.radiance.z,  directional ? 0.0f : spot ? 2.0f : 1.0f,
                        l.direction.x, l.direction.y, l.direction.z, float(shadowChannel),
                        coneScale,     coneBias,      l.falloff,     fadeScale};
    out.insert(out.end(), values, values + 16);
}

// "name[i]" for a uniform array element.
std::array<char, 64> indexed(const char* name, std::size_t i) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s[%zu]", name, i);
    return text;
}

struct BufferTexture {
    GLuint buffer = 0, texture = 0;
};

// Switches of the surface and lighting programs: the maps a material has, and whether the
// scene has a lighting environment.
enum Feature : unsigned {
    FeatureDiffuseMap = 1u << 0,
    FeatureMetalnessMap = 1u << 1,
    FeatureRoughnessMap = 1u << 2,
    FeatureNormalMap = 1u << 3,
    FeatureEmissionMap = 1u << 4,
    FeatureMultiplyMap = 1u << 5,
    FeatureEnvironment = 1u << 6,
    FeatureFewShadowTaps = 1u << 7,
    FeatureRoughnessInNormal = 1u << 14, // the roughness map rides in the normal map's alpha
    FeatureShadowMask = 1u << 15,        // the casters' shadows come filtered at half resolution
    FeatureSrgbInShader = 1u << 16,      // colour maps hold sRGB values for the shader to decode
};
// The numbers of directional lights and of shadow casters, three bits each from these shifts.
constexpr unsigned kDirectionalShift = 8;
constexpr unsigned kCasterShift = 11;
static_assert(kMaxDirectional < 8 && ShadowMaps::kMaxLayers < 8);
const std::vector<const char*> kFeatureSwitches = {
    "DIFFUSE_MAP", "METALNESS_MAP",   "ROUGHNESS_MAP",       "NORMAL_MAP",    "EMISSION_MAP",  "MULTIPLY_MAP",
    "ENVIRONMENT", "FEW_SHADOW_TAPS", "DIRECTIONAL_1",       "DIRECTIONAL_2", "DIRECTIONAL_4", "CASTERS_1",
    "CASTERS_2",   "CASTERS_4",       "ROUGHNESS_IN_NORMAL", "SHADOW_MASK",   "SRGB_IN_SHADER"};

} // namespace

struct Renderer::Impl {
    GL* gl = nullptr;
    QOpenGLContext* context = nullptr;
    ProgramVariants forward{"mesh.vert", "mesh.frag", kFeatureSwitches};
    ProgramVariants gbuffer{"mesh.vert", "gbuffer.frag", kFeatureSwitches};
    ProgramVariants deferred{"fullscreen.vert", "deferred.frag", kFeatureSwitches};
    ProgramVariants shadowMask{"fullscreen.vert", "shadow_mask.frag", kFeatureSwitches};
    std::unique_ptr<GlProgram> depth;
    // The surface program in use, and the frame-wide uniforms of the pass running, given to
    // each program the first time the frame uses it.
    GlProgram* currentProgram = nullptr;
    std::function<void(GlProgram&)> passSetup;
    std::vector<const GlProgram*> preparedPrograms;
    std::unique_ptr<TextureCache> textures;
    std::unique_ptr<PostProcess> post;
    std::unique_ptr<ShadowMaps> shadows;
    std::unique_ptr<GpuMesh> staticMesh;
    std::uint64_t uploadedVersion = ~std::uint64_t{0};
    struct GeometryEntry {
        std::weak_ptr<Geometry> geometry;
        std::vector<ElementRange> elements;
        std::unique_ptr<GpuMesh> gpu;
        std::uint64_t lastUsed = 0;
    };
    std::unordered_map<const Geometry*, GeometryEntry> geometries;
    StaticBatches batches;
    ClusterGrid clusters;
    BufferTexture lightData, clusterTable, lightIndices;
    RenderStats stats;
    double lastBuildMs = 0;
    int maxShadowMapSize = 2048;
    std::optional<bool> halfResolutionShadows; // unset: on software GL only
    std::uint64_t frame = 0;
    bool timePasses = false;
    bool software = false; // a CPU rasterizer: every texel and every triangle costs
    PassTimer timer;

    void initialize();
    void createResources();
    void release();
    GeometryEntry& geometryEntry(const GeometryPtr& geometry);
    unsigned materialFeatures(const Material* material);
    // Counts a draw's triangles, and on software GL hands the pass over to the rasterizer
    // threads after every kSoftwareGlPartTriangles.
    void submitted(std::size_t triangles);
    std::size_t unflushedTriangles = 0;
    GLuint normalWithRoughness(const Material& material);
    // The mean linear colour of the lighting environment, kept for the image last asked about.
    Vec3 environmentMean(const ImagePtr& image);
    std::weak_ptr<const QImage> meanImage;
    Vec3 mean;
    GlProgram& surfaceProgram(ProgramVariants& variants, unsigned features);
    void bindMaterial(GlProgram& p, const Material* material, bool batched, float opacity, const Mat4& model);
    void upload(BufferTexture& target, GLenum format, const void* data, std::size_t bytes);
    void drawShadows(const std::vector<ShadowCaster>& casters, int shadowMapSize,
                     const std::vector<StaticBatches::Candidate>& loose);
};

void Renderer::Impl::initialize() {
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current)
        throw std::runtime_error("The renderer needs a current OpenGL context");
    if (context == current && gl)
        return;
    release();
    auto* functions = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(current);
    if (!functions || !functions->initializeOpenGLFunctions())
        throw std::runtime_error("The renderer needs OpenGL 3.3 core");
    context = current;
    gl = functions;
    // Half made is not made: the next frame tries again from the start and fails the same way,
    // rather than drawing with what is missing.
    try {
        createResources();
    } catch (...) {
        release();
        throw;
    }
}

void Renderer::Impl::createResources() {
    // The common variants now, so a shader that does not build fails the first frame.
    forward.get(gl, 0);
    gbuffer.get(gl, 0);
    deferred.get(gl, 0);
    depth = std::make_unique<GlProgram>();
    depth->build(gl, "depth.vert", "depth.frag");
    batches.clear();
    textures = std::make_unique<TextureCache>(gl);
    // Mesa's software rasterizers filter anisotropically at several times the cost of a
    // trilinear lookup, sRGB textures on a slow path, and pay a block of shading for every
    // small triangle: on them the maps are sampled trilinearly, colour maps decoded in the
    // shaders and tiny chamfers merged as sharp edges (and, in render(), shadows filtered at
    // half resolution and each pass handed over in parts).
    QByteArray renderer = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER));
    bool software =
        renderer.contains("llvmpipe") || renderer.contains("softpipe") || renderer.contains("swrast");
    this->software = software;
    if (software) {
        textures->limitAnisotropy(1);
        textures->setNearestMipsForData(true);
        textures->setDecodesSrgbInShaders(true);
    }
    batches.setSimplifySmallChamfers(software);
    post = std::make_unique<PostProcess>(gl);
    shadows = std::make_unique<ShadowMaps>(gl);
    staticMesh = std::make_unique<GpuMesh>(gl);
    for (BufferTexture* b : {&lightData, &clusterTable, &lightIndices}) {
        gl->glGenBuffers(1, &b->buffer);
        gl->glGenTextures(1, &b->texture);
    }
    uploadedVersion = ~std::uint64_t{0};
}

void Renderer::Impl::release() {
    if (!gl)
        return;
    forward.release();
    gbuffer.release();
    deferred.release();
    shadowMask.release();
    currentProgram = nullptr;
    preparedPrograms.clear();
    depth.reset();
    textures.reset();
    post.reset();
    shadows.reset();
    staticMesh.reset();
    geometries.clear();
    for (BufferTexture* b : {&lightData, &clusterTable, &lightIndices}) {
        gl->glDeleteBuffers(1, &b->buffer);
        gl->glDeleteTextures(1, &b->texture);
        *b = {};
    }
    gl = nullptr;
    context = nullptr;
}

Renderer::Impl::GeometryEntry& Renderer::Impl::geometryEntry(const GeometryPtr& geometry) {
    GeometryEntry& entry = geometries[geometry.get()];
    if (!entry.gpu || entry.geometry.lock() != geometry) {
        MeshData data = meshFromGeometry(*geometry);
        entry.geometry = geometry;
        entry.elements = data.elements;
        entry.gpu = std::make_unique<GpuMesh>(gl);
        entry.gpu->upload(data);
    }
    entry.lastUsed = frame;
    return entry;
}

void Renderer::Impl::upload(BufferTexture& target, GLenum format, const void* data, std::size_t bytes) {
    gl->glBindBuffer(GL_TEXTURE_BUFFER, target.buffer);
    gl->glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(bytes), data, GL_STREAM_DRAW);
    gl->glBindTexture(GL_TEXTURE_BUFFER, target.texture);
    gl->glTexBuffer(GL_TEXTURE_BUFFER, format, target.buffer);
    gl->glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

void Renderer::Impl::submitted(std::size_t triangles) {
    stats.triangles += triangles;
    unflushedTriangles += triangles;
    if (software && unflushedTriangles >= kSoftwareGlPartTriangles) {
        gl->glFlush();
        unflushedTriangles = 0;
    }
}

unsigned Renderer::Impl::materialFeatures(const Material* m) {
    if (!m)
        return 0;
    auto has = [&](const MaterialProperty& p, bool srgb, unsigned feature) {
        return p.isImage() && textures->texture(p.image(), srgb) ? feature : 0u;
    };
    unsigned features =
        (textures->decodesSrgbInShaders() ? FeatureSrgbInShader : 0u) |
        has(m->diffuse, true, FeatureDiffuseMap) | has(m->metalness, false, FeatureMetalnessMap) |
        has(m->emission, true, FeatureEmissionMap) | has(m->multiply, true, FeatureMultiplyMap);
    if (normalWithRoughness(*m))
        return features | FeatureNormalMap | FeatureRoughnessInNormal;
    return features | has(m->roughness, false, FeatureRoughnessMap) | has(m->normal, false, FeatureNormalMap);
}

// Normal and roughness maps sampled alike (one sampler object, one contents transform) travel
// as one texture: one lookup instead of two.
GLuint Renderer::Impl::normalWithRoughness(const Material& m) {
    const MaterialProperty &n = m.normal, &r = m.roughness;
    if (!n.isImage() || !r.isImage() || textures->sampler(n, true) != textures->sampler(r, true) ||
        !(n.contentsTransform == r.contentsTransform))
        return 0;
    return textures->normalWithRoughness(n.image(), r.image());
}

Vec3 Renderer::Impl::environmentMean(const ImagePtr& image) {
    if (meanImage.lock() == image)
        return mean;
    std::array<float, 256> linear{};
    for (std::size_t i = 0; i < linear.size(); ++i) {
        float c = float(i) / 255;
        linear[i] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    QImage rgb = image->convertToFormat(QImage::Format_RGB32);
    double sum[3] = {};
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            sum[0] += linear[size_t(qRed(line[x]))];
            sum[1] += linear[size_t(qGreen(line[x]))];
            sum[2] += linear[size_t(qBlue(line[x]))];
        }
    }
    double n = std::max(1.0, double(rgb.width()) * double(rgb.height()));
    mean = Vec3{float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)};
    meanImage = image;
    return mean;
}

GlProgram& Renderer::Impl::surfaceProgram(ProgramVariants& variants, unsigned features) {
    GlProgram& p = variants.get(gl, features);
    if (&p != currentProgram) {
        p.use();
        currentProgram = &p;
        if (std::find(preparedPrograms.begin(), preparedPrograms.end(), &p) == preparedPrograms.end()) {
            passSetup(p);
            preparedPrograms.push_back(&p);
        }
    }
    return p;
}

void Renderer::Impl::bindMaterial(GlProgram& p, const Material* m, bool batched, float opacity,
                                  const Mat4& model) {
    static const Material fallback = [] {
        Material d;
        d.lightingModel = LightingModel::PhysicallyBased;
        return d;
    }();
    if (!m)
        m = &fallback;
    auto map = [&](const MaterialProperty& prop, int unit, bool srgb) {
        GLuint texture = prop.isImage() ? textures->texture(prop.image(), srgb) : 0;
        if (texture) {
            gl->glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            gl->glBindTexture(GL_TEXTURE_2D, texture);
            gl->glBindSampler(GLuint(unit), textures->sampler(prop, !srgb));
        }
        return texture != 0;
    };
    auto colour = [](const MaterialProperty& prop, const QColor& otherwise) {
        QColor c = prop.isColor() ? prop.color() : otherwise;
        return Vec4(linearColor(c) * prop.intensity, float(c.alphaF()));
    };
    auto number = [](const MaterialProperty& prop, float otherwise) {
        if (prop.isNumber())
            return prop.number();
        if (prop.isColor())
            return float(prop.color().redF());
        return otherwise;
    };

    p.set("uLit", m->lightingModel == LightingModel::Constant ? 0 : 1);
    if (!map(m->diffuse, UnitDiffuse, true))
        p.set("uDiffuseColor", colour(m->diffuse, Qt::white));
    map(m->metalness, UnitMetalness, false);
    p.set("uMetalness", std::clamp(number(m->metalness, 0), 0.0f, 1.0f));
    if (GLuint both = normalWithRoughness(*m)) {
        gl->glActiveTexture(GLenum(GL_TEXTURE0 + UnitNormal));
        gl->glBindTexture(GL_TEXTURE_2D, both);
        gl->glBindSampler(GLuint(UnitNormal), textures->sampler(m->normal, true));
    } else {
        map(m->roughness, UnitRoughness, false);
        map(m->normal, UnitNormal, false);
    }
    p.set("uRoughness", std::clamp(number(m->roughness, 0.5f), 0.0f, 1.0f));
    p.set("uNormalIntensity", std::clamp(m->normal.intensity, 0.0f, 4.0f));
    if (map(m->emission, UnitEmission, true)) {
        float i = std::max(m->emission.intensity, 0.0f);
        p.set("uEmissionColor", Vec3{i, i, i});
    } else {
        p.set("uEmissionColor", m->emission.isColor() ? colour(m->emission, Qt::black).xyz() : Vec3{});
    }
    // Batched vertices carry a multiply colour; a single draw gets it as a uniform.
    map(m->multiply, UnitMultiply, true);
    p.set("uMultiplyColor",
          batched || !m->multiply.isColor() ? Vec4{1, 1, 1, 1} : colour(m->multiply, Qt::white));
    p.set("uOpacity", opacity * std::clamp(m->transparency, 0.0f, 1.0f));

    Mat4 texcoords = m->diffuse.isImage()  ? m->diffuse.contentsTransform
                     : m->normal.isImage() ? m->normal.contentsTransform
                                           : m->roughness.contentsTransform;
    p.set("uTexcoordTransform", batched ? Mat4{} : texcoords);
    p.set("uModel", model);
    Mat4 n = model.inverse().transposed();
    float n3[9] = {n.m[0], n.m[1], n.m[2], n.m[4], n.m[5], n.m[6], n.m[8], n.m[9], n.m[10]};
    p.setMat3("uNormalMatrix", n3);
    if (m->doubleSided)
        gl->glDisable(GL_CULL_FACE);
    else
        gl->glEnable(GL_CULL_FACE);
}

void Renderer::Impl::drawShadows(const std::vector<ShadowCaster>& casters, int shadowMapSize,
                                 const std::vector<StaticBatches::Candidate>& loose) {
    if (casters.empty())
        return;
    bool remade = shadows->prepare(int(casters.size()), shadowMapSize);
    bool batchesChanged = shadows->renderedBatchVersion != batches.version();
    depth->use();
    gl->glEnable(GL_DEPTH_TEST);
    gl->glDepthMask(GL_TRUE);
    gl->glDisable(GL_CULL_FACE);
    gl->glEnable(GL_POLYGON_OFFSET_FILL);
    gl->glPolygonOffset(1.5f, 3.0f);
    for (std::size_t layer = 0; layer < casters.size(); ++layer) {
        const ShadowCaster& c = casters[layer];
        // Still geometry and an unmoved light leave the map as it was.
        if (!remade && !batchesChanged && loose.empty() &&
            shadows->renderedMatrices[layer] == c.viewProjection)
            continue;
        shadows->beginLayer(int(layer));
        depth->set("uViewProjection", c.viewProjection);
        depth->set("uModel", Mat4{});
        staticMesh->bind();
        for (const BatchCell& cell : batches.cells()) {
            if (outsideFrustum(c.viewProjection, cell.bounds))
                continue;
            staticMesh->drawRange(cell.first, cell.count, cell.firstVertex, cell.lastVertex);
            ++stats.drawCalls;
            submitted(cell.count / 3);
        }
        for (const auto& candidate : loose) {
            if (outsideFrustum(c.viewProjection,
                               worldBounds(candidate.node->geometry()->boundingBox(), candidate.world)))
                continue;
            GeometryEntry& entry = geometryEntry(candidate.node->geometry());
            depth->set("uModel", candidate.world);
            entry.gpu->bind();
            for (const ElementRange& e : entry.elements) {
                entry.gpu->draw(e.first, e.count);
                ++stats.drawCalls;
                submitted(e.count / 3);
            }
        }
        shadows->renderedMatrices[layer] = c.viewProjection;
        ++stats.shadowMaps;
    }
    shadows->renderedBatchVersion = batches.version();
    gl->glDisable(GL_POLYGON_OFFSET_FILL);
}

Renderer::Renderer()
    : impl_(std::make_unique<Impl>()) {}

Renderer::~Renderer() {
    // GPU objects can only be freed in their context; without it they go with the context.
    if (impl_->context && QOpenGLContext::currentContext() == impl_->context)
        impl_->release();
}

const RenderStats& Renderer::stats() const {
    return impl_->stats;
}

void Renderer::setHalfResolutionShadows(bool on) {
    impl_->halfResolutionShadows = on;
}

void Renderer::setMaxShadowMapSize(int pixels) {
    impl_->maxShadowMapSize = std::clamp(pixels, 64, 8192);
}

void Renderer::setTimesPasses(bool on) {
    impl_->timePasses = on;
}

bool Renderer::timesPasses() const {
    return impl_->timePasses;
}

void Renderer::releaseResources() {
    impl_->release();
}

void Renderer::render(const Scene& scene, const Node* pov, QSize pixelSize, GLuint framebuffer, int samples) {
    Impl& d = *impl_;
    d.initialize();
    GL* gl = d.gl;
    ++d.frame;
    d.stats = {};
    d.unflushedTriangles = 0;
    d.timer.start(d.timePasses, d.stats.passWallMilliseconds, d.stats.passCpuMilliseconds);
    const int width = std::max(1, pixelSize.width()), height = std::max(1, pixelSize.height());
    samples = std::clamp(samples, 1, 16);

    // Camera.
    static const Camera defaultCamera;
    const Camera& camera = pov && pov->camera() ? *pov->camera() : defaultCamera;
    Mat4 cameraWorld = pov ? pov->worldTransform() : Mat4{};
    Mat4 view = cameraWorld.inverse();
    float aspect = float(width) / float(height);
    float zNear = std::max(camera.zNear, 1e-3f);
    float zFar = std::max(camera.zFar, zNear * 1.01f);
    Mat4 projection;
    if (camera.usesOrthographicProjection) {
        float s = std::max(camera.orthographicScale, 1e-4f);
        projection = Mat4::orthographic(-s * aspect, s * aspect, -s, s, zNear, zFar);
    } else {
        projection = Mat4::perspective(std::clamp(camera.fieldOfView, 1.0f, 179.0f), aspect, zNear, zFar);
    }
    Mat4 viewProjection = projection * view;
    Vec3 cameraPosition = cameraWorld.translationPart();
    Vec3 cameraForward = normalize(cameraWorld.transformVector({0, 0, -1}));

    // Scene content and static batches.
    GatheredScene g;
    if (scene.rootNode())
        gatherScene(*scene.rootNode(), view, g);
    std::vector<StaticBatches::Candidate> loose = d.batches.update(g.opaque);
    if (d.batches.version() != d.uploadedVersion) {
        QElapsedTimer timer;
        timer.start();
        d.staticMesh->upload(d.batches.mesh());
        d.uploadedVersion = d.batches.version();
        d.lastBuildMs = d.batches.lastBuildMilliseconds() + double(timer.nsecsElapsed()) / 1e6;
        d.stats.buffersRebuilt = true;
    }
    d.stats.bufferBuildMilliseconds = d.lastBuildMs;
    d.stats.batchGroups = int(d.batches.groups().size());

    // Lights: the shadow casters, directional ones first, and the other directional lights as
    // uniforms, the other local ones into the cluster grid. Casters stay out of the clusters: a
    // software rasterizer runs both sides of a branch, so a shadow lookup inside the cluster
    // loop would be paid for every light of every pixel. Where their shadows are filtered
    // beforehand into the half-resolution mask, reading one is a choice of channel, and the
    // local casters join the clusters too, so that only the pixels they reach pay for them.
    std::vector<int> casterLights;
    for (bool directionalPass : {true, false})
        for (int i = 0; i < int(g.lights.size()); ++i) {
            const LightItem& l = g.lights[size_t(i)];
            if (l.castsShadow && (l.type == LightType::Directional) == directionalPass &&
                casterLights.size() < size_t(ShadowMaps::kMaxLayers))
                casterLights.push_back(i);
        }
    const bool maskShadows = !casterLights.empty() && casterLights.size() <= kMaskedCasters &&
                             d.halfResolutionShadows.value_or(d.software);
    std::vector<ShadowCaster> casters;
    std::vector<int> directional;
    std::vector<float> lightData, casterData;
    std::vector<LightBounds> bounds;
    std::vector<bool> casting(g.lights.size());
    unsigned directionalCasters = 0;
    BoundingBox sceneBounds = g.hasBounds ? g.bounds : BoundingBox{{-1, -1, -1}, {1, 1, 1}};
    auto addClustered = [&](const LightItem& l, int shadowChannel) {
        packLight(l, lightData, shadowChannel);
        float range = l.end > 0 ? l.end : 1e6f;
        bounds.push_back(l.type == LightType::Spot ? spotBounds(l.position, l.direction, l.halfOuter, range)
                                                   : sphereBounds(l.position, range));
    };
    for (int i : casterLights) {
        const LightItem& l = g.lights[size_t(i)];
        Mat4 vp = shadowViewProjection(l, sceneBounds);
        if (l.type == LightType::Directional)
            ++directionalCasters;
        else if (maskShadows)
            addClustered(l, int(casters.size()) + 1);
        casters.push_back({i, vp, kShadowBias * vp});
        packLight(l, casterData);
        casting[size_t(i)] = true;
    }
    for (int i = 0; i < int(g.lights.size()); ++i) {
        const LightItem& l = g.lights[size_t(i)];
        if (casting[size_t(i)])
            continue;
        if (l.type == LightType::Directional) {
            if (directional.size() < size_t(kMaxDirectional))
                directional.push_back(i);
            continue;
        }
        addClustered(l, 0);
    }
    d.stats.lights = int(g.lights.size()) + (g.ambient == Vec3{} ? 0 : 1);
    if (lightData.empty())
        lightData.assign(16, 0.0f);

    // One map size for all layers: the largest any caster asks for, within the renderer's cap.
    int shadowMapSize = 256;
    for (const ShadowCaster& c : casters)
        shadowMapSize = std::max(shadowMapSize,
                                 std::min(d.maxShadowMapSize, g.lights[size_t(c.lightIndex)].shadowMapSize));
    d.timer.mark(&PassTimes::prepare);
    d.drawShadows(casters, shadowMapSize, loose);
    d.timer.mark(&PassTimes::shadows);

    ClusterView cv;
    cv.view = view;
    cv.orthographic = camera.usesOrthographicProjection;
    cv.projX = projection(0, 0);
    cv.projY = projection(1, 1);
    cv.zNear = zNear;
    cv.zFar = zFar;
    cv.width = width;
    cv.height = height;
    d.clusters.build(cv, bounds);
    d.stats.maxLightsPerCluster = d.clusters.maxPerCluster;
    d.upload(d.lightData, GL_RGBA32F, lightData.data(), lightData.size() * sizeof(float));
    d.upload(d.clusterTable, GL_RG32UI, d.clusters.table.data(),
             d.clusters.table.size() * sizeof(std::uint32_t));
    d.upload(d.lightIndices, GL_R32UI, d.clusters.indices.data(),
             d.clusters.indices.size() * sizeof(std::uint32_t));

    // Frame-wide uniforms of a program that lights surfaces (the deferred and forward passes).
    ImagePtr environment = scene.lightingEnvironment.image();
    GLuint environmentTexture = d.textures->texture(environment, true);
    if (!d.shadows->texture())
        d.shadows->prepare(1, 16); // the sampler needs a depth texture bound
    auto setLighting = [&](GlProgram& p) {
        p.use();
        p.set("uView", view);
        p.set("uViewProjection", viewProjection);
        p.set("uCameraPosition", cameraPosition);
        p.set("uCameraForward", cameraForward);
        p.set("uOrthographic", camera.usesOrthographicProjection ? 1 : 0);
        p.set("uAmbient", g.ambient);
        for (std::size_t i = 0; i < directional.size(); ++i) {
            const LightItem& l = g.lights[size_t(directional[i])];
            p.set(indexed("uDirectionalDirection", i).data(), l.direction);
            p.set(indexed("uDirectionalRadiance", i).data(), l.radiance);
        }
        if (!casterData.empty())
            gl->glUniform4fv(p.location("uCasterLight"), GLsizei(casterData.size() / 4), casterData.data());
        for (std::size_t i = 0; i < casters.size(); ++i) {
            const LightItem& l = g.lights[size_t(casters[i].lightIndex)];
            p.set(indexed("uShadowMatrix", i).data(), casters[i].textureMatrix);
            // The radius is given for the light's own map size; keep the same softness on ours.
            float texels = l.shadowRadius * float(d.shadows->size()) / float(std::max(l.shadowMapSize, 1));
            p.set(indexed("uShadowRadius", i).data(), std::clamp(texels, 1.0f, 8.0f));
            p.set(indexed("uShadowStrength", i).data(), l.shadowStrength);
            bool perspective = l.type == LightType::Spot;
            float extent = perspective ? 2 * std::tan(std::min(l.halfOuter + 0.025f, radians(85)))
                                       : 2 * l.orthographicScale;
            p.set(indexed("uShadowTexelWorld", i).data(), extent / float(std::max(d.shadows->size(), 1)));
            p.set(indexed("uShadowPerspective", i).data(), perspective ? 1 : 0);
        }
        p.set("uShadowTexel", 1.0f / float(std::max(d.shadows->size(), 1)));
        gl->glUniform3i(p.location("uClusterCount"), d.clusters.countX, d.clusters.countY, d.clusters.countZ);
        p.set("uTileSize", Vec2{float(ClusterGrid::kTileSize), float(ClusterGrid::kTileSize)});
        p.set("uSliceParams", Vec2{d.clusters.sliceScale, d.clusters.sliceBias});
        p.set("uEnvironment", int(UnitEnvironment));
        p.set("uShadowMaps", int(UnitShadow));
        p.set("uLightData", int(UnitLights));
        p.set("uClusterTable", int(UnitClusters));
        p.set("uLightIndices", int(UnitIndices));
        if (environmentTexture) {
            p.set("uEnvironmentIntensity", std::max(scene.lightingEnvironment.intensity, 0.0f));
            p.set("uEnvironmentMaxLod",
                  std::floor(std::log2(float(std::max(environment->width(), environment->height())))));
            p.set("uEnvironmentIrradiance",
                  d.environmentMean(environment) * std::max(scene.lightingEnvironment.intensity, 0.0f));
        }
    };
    auto setMaterialUnits = [&](GlProgram& p) {
        p.set("uDiffuseMap", int(UnitDiffuse));
        p.set("uMetalnessMap", int(UnitMetalness));
        p.set("uRoughnessMap", int(UnitRoughness));
        p.set("uNormalMap", int(UnitNormal));
        p.set("uEmissionMap", int(UnitEmission));
        p.set("uMultiplyMap", int(UnitMultiply));
    };
    auto bindLightingTextures = [&] {
        gl->glActiveTexture(GL_TEXTURE0 + UnitShadow);
        gl->glBindTexture(GL_TEXTURE_2D_ARRAY, d.shadows->texture());
        gl->glBindSampler(UnitShadow, 0);
        gl->glActiveTexture(GL_TEXTURE0 + UnitLights);
        gl->glBindTexture(GL_TEXTURE_BUFFER, d.lightData.texture);
        gl->glActiveTexture(GL_TEXTURE0 + UnitClusters);
        gl->glBindTexture(GL_TEXTURE_BUFFER, d.clusterTable.texture);
        gl->glActiveTexture(GL_TEXTURE0 + UnitIndices);
        gl->glBindTexture(GL_TEXTURE_BUFFER, d.lightIndices.texture);
        if (environmentTexture) {
            gl->glActiveTexture(GL_TEXTURE0 + UnitEnvironment);
            gl->glBindTexture(GL_TEXTURE_2D, environmentTexture);
            MaterialProperty wrap;
            wrap.wrapS = WrapMode::Repeat;
            wrap.mipFilter = FilterMode::Linear;
            gl->glBindSampler(UnitEnvironment, d.textures->sampler(wrap));
        }
    };

    d.timer.mark(&PassTimes::prepare);

    // Opaque surfaces into the multisampled G-buffer: the merged batches, then the separate nodes.
    d.post->beginScene(width, height, samples);
    gl->glClearColor(0, 0, 0, 0);
    gl->glDepthMask(GL_TRUE);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glEnable(GL_DEPTH_TEST);
    gl->glDepthFunc(GL_LESS);
    gl->glDisable(GL_BLEND);
    gl->glFrontFace(GL_CCW);
    gl->glCullFace(GL_BACK);
    // The light counts are built into the lighting programs: software GL pays for every indexed
    // read of a uniform array inside a loop as a gather per pixel; written out, they are plain reads.
    const unsigned sceneFeatures =
        (environmentTexture ? FeatureEnvironment : 0u) | (d.software ? FeatureFewShadowTaps : 0u) |
        (d.textures->decodesSrgbInShaders() ? FeatureSrgbInShader : 0u) |
        unsigned(directional.size()) << kDirectionalShift | unsigned(casters.size()) << kCasterShift;
    d.currentProgram = nullptr;
    d.preparedPrograms.clear();
    d.passSetup = [&](GlProgram& p) {
        p.set("uView", view);
        p.set("uViewProjection", viewProjection);
        setMaterialUnits(p);
    };
    // The patches in view, nearest first, so that hidden surfaces fail the depth test before
    // they are shaded. Within a patch the groups keep their order, so where two surfaces lie in
    // one plane the same one wins from every point of view.
    std::vector<std::pair<float, const BatchCell*>> cells;
    for (const BatchCell& cell : d.batches.cells())
        if (!outsideFrustum(viewProjection, cell.bounds))
            cells.emplace_back(distanceToBox(cameraPosition, cell.bounds), &cell);
    std::stable_sort(cells.begin(), cells.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const BatchGroup*> groups;
    for (const auto& [distance, cell] : cells)
        for (std::uint32_t i = cell->firstGroup; i < cell->firstGroup + cell->groupCount; ++i)
            if (!outsideFrustum(viewProjection, d.batches.groups()[i].bounds))
                groups.push_back(&d.batches.groups()[i]);
    d.staticMesh->bind();
    for (const BatchGroup* group : groups) {
        GlProgram& gp = d.surfaceProgram(d.gbuffer, d.materialFeatures(group->material.get()));
        d.bindMaterial(gp, group->material.get(), group->bakedTexcoords, 1, Mat4{});
        d.staticMesh->drawRange(group->first, group->count, group->firstVertex, group->lastVertex);
        ++d.stats.drawCalls;
        d.submitted(group->count / 3);
    }
    auto drawElement = [&](ProgramVariants& variants, const GeometryPtr& geometry, std::size_t element,
                           const Mat4& world, float opacity) {
        Impl::GeometryEntry& entry = d.geometryEntry(geometry);
        if (element >= entry.elements.size() || entry.elements[element].count == 0)
            return;
        const Material* material = geometry->materialForElement(element).get();
        unsigned features = d.materialFeatures(material) | (&variants == &d.forward ? sceneFeatures : 0u);
        GlProgram& p = d.surfaceProgram(variants, features);
        d.bindMaterial(p, material, false, opacity, world);
        gl->glFrontFace(mirrors(world) ? GL_CW : GL_CCW);
        entry.gpu->bind();
        entry.gpu->draw(entry.elements[element].first, entry.elements[element].count);
        ++d.stats.drawCalls;
        ++d.stats.separateDraws;
        d.submitted(entry.elements[element].count / 3);
    };
    for (const auto& candidate : loose) {
        const GeometryPtr& geometry = candidate.node->geometry();
        if (outsideFrustum(viewProjection, worldBounds(geometry->boundingBox(), candidate.world)))
            continue;
        for (std::size_t e = 0; e < geometry->elements().size(); ++e)
            drawElement(d.gbuffer, geometry, e, candidate.world, 1);
    }
    gl->glFrontFace(GL_CCW);
    gl->glDisable(GL_CULL_FACE);

    d.timer.mark(&PassTimes::gbuffer);

    // Lighting, once per pixel of the resolved G-buffer.
    d.post->resolveScene();
    d.timer.mark(&PassTimes::resolve);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDepthMask(GL_FALSE);
    const GLuint gbufferTextures[4] = {d.post->albedoTexture(), d.post->normalTexture(),
                                       d.post->emissionTexture(), d.post->depthTexture()};
    for (GLuint unit = 0; unit < 4; ++unit) {
        gl->glActiveTexture(GL_TEXTURE0 + unit);
        gl->glBindTexture(GL_TEXTURE_2D, gbufferTextures[unit]);
        gl->glBindSampler(unit, 0);
    }
    bindLightingTextures();
    auto setGbuffer = [&](GlProgram& p) {
        setLighting(p);
        p.set("uInverseViewProjection", viewProjection.inverse());
        p.set("uAlbedo", 0);
        p.set("uNormal", 1);
        p.set("uEmission", 2);
        p.set("uDepth", 3);
    };
    unsigned deferredFeatures = sceneFeatures;
    if (maskShadows) {
        GlProgram& mp = d.shadowMask.get(gl, sceneFeatures);
        setGbuffer(mp);
        d.post->beginShadowMask();
        d.post->drawFullscreen();
        d.post->bindLitImage();
        ++d.stats.drawCalls;
        gl->glActiveTexture(GL_TEXTURE0 + UnitShadowMask);
        gl->glBindTexture(GL_TEXTURE_2D, d.post->shadowMaskTexture());
        gl->glBindSampler(UnitShadowMask, 0);
        // Here the local casters come with the clustered lights; only the directional ones are
        // lit on their own.
        deferredFeatures =
            (sceneFeatures & ~(7u << kCasterShift)) | directionalCasters << kCasterShift | FeatureShadowMask;
    }
    GlProgram& lp = d.deferred.get(gl, deferredFeatures);
    setGbuffer(lp);
    lp.set("uShadowMask", int(UnitShadowMask));
    d.post->drawFullscreen();
    ++d.stats.drawCalls;
    d.timer.mark(&PassTimes::lighting);

    // Transparent, farthest first, shaded forward and blended over the lit image without
    // hiding what lies behind.
    std::stable_sort(g.transparent.begin(), g.transparent.end(),
                     [](const DrawItem& a, const DrawItem& b) { return a.depth > b.depth; });
    if (!g.transparent.empty()) {
        d.currentProgram = nullptr;
        d.preparedPrograms.clear();
        d.passSetup = [&](GlProgram& p) {
            setLighting(p);
            setMaterialUnits(p);
        };
        bindLightingTextures();
        gl->glEnable(GL_DEPTH_TEST);
        gl->glEnable(GL_BLEND);
        gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        for (const DrawItem& item : g.transparent)
            if (!outsideFrustum(viewProjection, worldBounds(item.geometry->boundingBox(), item.world)))
                drawElement(d.forward, item.geometry, item.element, item.world, item.opacity);
        gl->glDisable(GL_BLEND);
        gl->glFrontFace(GL_CCW);
        gl->glDisable(GL_CULL_FACE);
    }
    gl->glDepthMask(GL_TRUE);
    for (GLuint unit = 0; unit <= UnitShadowMask; ++unit)
        gl->glBindSampler(unit, 0);
    d.passSetup = nullptr; // it holds this frame's locals
    d.currentProgram = nullptr;
    d.timer.mark(&PassTimes::transparent);

    // Effects and the final picture.
    PostSettings post;
    post.toneMap = camera.wantsHDR;
    post.exposure = camera.wantsHDR ? std::exp2(std::clamp(camera.exposureOffset, -20.0f, 20.0f)) : 1.0f;
    post.bloomIntensity = std::max(camera.bloomIntensity, 0.0f);
    post.bloomThreshold = std::max(camera.bloomThreshold, 0.0f);
    post.aoIntensity = std::max(camera.screenSpaceAmbientOcclusionIntensity, 0.0f);
    post.aoRadius = std::max(camera.screenSpaceAmbientOcclusionRadius, 0.0f);
    post.aoBias = camera.screenSpaceAmbientOcclusionBias;
    post.vignetteIntensity = std::clamp(camera.vignettingIntensity, 0.0f, 1.0f);
    post.vignettePower = camera.vignettingPower;
    post.background = scene.background.isColor() ? linearColor(scene.background.color()) : Vec3{};
    post.projection = projection;
    d.stats.drawCalls += d.post->finish(post, framebuffer, d.timer);

    gl->glActiveTexture(GL_TEXTURE0);
    gl->glUseProgram(0);
    gl->glBindVertexArray(0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glDepthMask(GL_TRUE);

    // Forget GPU copies of geometry nobody holds any more.
    if (d.frame % 120 == 0) {
        std::erase_if(d.geometries, [&](const auto& entry) {
            return entry.second.geometry.expired() || d.frame - entry.second.lastUsed > 600;
        });
        d.textures->collect();
    }
}

} // namespace arena
