#include "render/renderer_impl.h"

#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace arena {

using namespace arena::render;

namespace {

// Software GL bins everything a pass draws before its threads rasterize any of it. Handed over
// in parts of about this many triangles, one part is rasterized while the next is binned.
constexpr std::size_t kSoftwareGlPartTriangles = 16000;

} // namespace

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

GlProgram& Renderer::Impl::surfaceProgram(SurfacePass& pass, unsigned materialFeatures) {
    GlProgram& p = pass.programs.get(gl, materialFeatures | (pass.lighting ? pass.lighting->features : 0u));
    if (&p == pass.current)
        return p;
    p.use();
    pass.current = &p;
    if (std::find(pass.prepared.begin(), pass.prepared.end(), &p) != pass.prepared.end())
        return p;
    if (pass.lighting) {
        setLighting(p, pass.view, *pass.lights, *pass.lighting);
    } else {
        p.set("uView", pass.view.view);
        p.set("uViewProjection", pass.view.viewProjection);
    }
    p.set("uDiffuseMap", int(UnitDiffuse));
    p.set("uMetalnessMap", int(UnitMetalness));
    p.set("uRoughnessMap", int(UnitRoughness));
    p.set("uNormalMap", int(UnitNormal));
    p.set("uEmissionMap", int(UnitEmission));
    p.set("uMultiplyMap", int(UnitMultiply));
    pass.prepared.push_back(&p);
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

// The passes and the GPU images they hand on (all but the shadow maps held by PostProcess):
//
//   pass         reads                          writes
//   shadow maps  batches, loose opaque nodes    shadow map layers (kept while nothing moves)
//   G-buffer     batches, loose opaque nodes    multisampled albedo, normal, emission, depth
//   resolve      multisampled G-buffer          G-buffer, one sample per pixel
//   shadow mask  G-buffer, shadow maps          half-resolution shadows (software GL by default)
//   lighting     G-buffer, lights, mask         HDR image
//   transparent  lights, depth                  blended over the HDR image
//   ssao         depth                          occlusion buffer
//   bloom        HDR image                      bloom buffer
//   composite    HDR image, occlusion, bloom    the target framebuffer
void Renderer::render(const Scene& scene, const Node* pov, QSize pixelSize, GLuint framebuffer, int samples) {
    Impl& d = *impl_;
    d.beginFrame();
    const FrameView view = frameView(pov, pixelSize, samples);
    FrameContent content = d.gatherContent(scene, view);
    const FrameLights lights = d.sortLights(content.gathered);
    d.timer.mark(&PassTimes::prepare);

    d.shadowMapPass(lights, content.loose);
    d.assignLightsToClusters(view, lights);
    const FrameLighting lighting = d.frameLighting(scene, lights);
    d.timer.mark(&PassTimes::prepare);

    d.gbufferPass(view, content.loose);
    d.resolvePass();
    const GLuint shadowMask = d.shadowMaskPass(view, lights, lighting);
    d.lightingPass(view, lights, lighting, shadowMask);
    d.transparentPass(view, lights, lighting, content.gathered.transparent);

    const PostSettings effects = postSettings(scene, view);
    d.ssaoPass(effects);
    d.bloomPass(effects);
    d.compositePass(effects, framebuffer);
    d.endFrame(framebuffer);
}

} // namespace arena
