// The steps of a frame, in the order Renderer::render runs them.

#include "render/frustum.h"
#include "render/renderer_impl.h"

#include <QElapsedTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

namespace arena {

using namespace arena::render;

namespace {

// Casters whose shadows the half-resolution mask can hold: three channels, depth in the fourth.
constexpr std::size_t kMaskedCasters = 3;

// Maps clip space to shadow texture coordinates and depth.
const Mat4 kShadowBias = [] {
    // The scale halves x, y and z and the three entries set here add half of w, so clip
    // coordinates from -1 to 1 land in 0 to 1. For example, clip x = -1 with w = 1 maps to 0, and
    // x = 1 maps to 1.
    Mat4 m = Mat4::scaling({0.5f, 0.5f, 0.5f});
    m.m[12] = m.m[13] = m.m[14] = 0.5f;
    return m;
}();

// A light as the shaders read it, four vec4: position and range (0: directional); radiance and
// type (0 directional, 1 omni, 2 spot); travel direction and `shadowChannel` (1 + the shadow
// mask channel of a caster lit with the clustered lights, else 0); cone scale and bias,
// falloff exponent and fade scale.
void packLight(const LightItem& l, std::vector<float>& out, int shadowChannel = 0) {
    // Lights whose end is zero or negative get a range of 1e6, so they fade over a practically
    // unbounded distance.
    bool directional = l.type == LightType::Directional;
    bool spot = l.type == LightType::Spot;
    float range = directional ? 0 : l.end > 0 ? l.end : 1e6f;
    // The cone's smoothstep and the fade over distance as a scale and a bias, so the shaders
    // multiply where they would divide for every light of every pixel.
    float coneScale = spot ? 1 / std::max(l.cosInner - l.cosOuter, 1e-4f) : 0.0f;
    // With cosInner 0.9 and cosOuter 0.8, coneScale is 10 and coneBias is -8, so a pixel at cosine
    // 0.85 gets 0.5 before the smoothstep. A light that is not a spot gets scale 0 and bias 1, a
    // constant 1. The 1e-4 floor keeps equal inner and outer cones from dividing by zero.
    float coneBias = spot ? -l.cosOuter * coneScale : 1.0f;
    // Capping start at 0.999 of the range keeps the fade span positive. For example, start 2 and
    // end 10 give 1/8.
    float fadeScale = 1 / std::max(range - std::min(l.start, range * 0.999f), 1e-4f);
    float values[16] = {l.position.x,  l.position.y,  l.position.z,  range,
                        l.radiance.x,  l.radiance.y,  l.radiance.z,  directional ? 0.0f : spot ? 2.0f : 1.0f,
                        l.direction.x, l.direction.y, l.direction.z, float(shadowChannel),
                        coneScale,     coneBias,      l.falloff,     fadeScale};
    // Each call appends exactly 16 floats, so a buffer of n lights holds 16n floats, or 4n vec4.
    out.insert(out.end(), values, values + 16);
}

// The packed light and its bounds are pushed together, so entry k of bounds belongs to the k-th
// light in clustered. Spots are bounded by their cone, every other type by a sphere of the range.
void addClustered(FrameLights& lights, const LightItem& l, int shadowChannel) {
    packLight(l, lights.clustered, shadowChannel);
    float range = l.end > 0 ? l.end : 1e6f;
    lights.bounds.push_back(l.type == LightType::Spot
                                ? spotBounds(l.position, l.direction, l.halfOuter, range)
                                : sphereBounds(l.position, range));
}

// "name[i]" for a uniform array element.
std::array<char, 64> indexed(const char* name, std::size_t i) {
    // The value-initialised array stays terminated when snprintf truncates a long name. Callers
    // use data() within the same full expression, while the returned temporary still lives.
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s[%zu]", name, i);
    return text;
}

// The merged groups in view, nearest patch first, so that hidden surfaces fail the depth test
// before they are shaded. Within a patch the groups keep their order, so where two surfaces lie
// in one plane the same one wins from every point of view.
std::vector<const BatchGroup*> visibleGroups(const StaticBatches& batches, const FrameView& view) {
    // Cells are culled first and then each of their groups is culled on its own bounds. The stable
    // sort keeps the order of cells() among ties, for example several cells at distance 0 that
    // contain the camera.
    std::vector<std::pair<float, const BatchCell*>> cells;
    for (const BatchCell& cell : batches.cells())
        if (!outsideFrustum(view.viewProjection, cell.bounds))
            cells.emplace_back(distanceToBox(view.position, cell.bounds), &cell);
    std::stable_sort(cells.begin(), cells.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const BatchGroup*> groups;
    for (const auto& [distance, cell] : cells)
        for (std::uint32_t i = cell->firstGroup; i < cell->firstGroup + cell->groupCount; ++i)
            if (!outsideFrustum(view.viewProjection, batches.groups()[i].bounds))
                groups.push_back(&batches.groups()[i]);
    return groups;
}

} // namespace

namespace render {

// With no point of view, or one without a camera, the static default camera is used. With no point
// of view at all, the camera sits at the identity transform.
FrameView frameView(const Node* pov, QSize pixelSize, int samples) {
    static const Camera defaultCamera;
    FrameView v;
    v.camera = pov && pov->camera() ? pov->camera().get() : &defaultCamera;
    // Sizes of at least one pixel keep the aspect ratio finite.
    v.width = std::max(1, pixelSize.width());
    v.height = std::max(1, pixelSize.height());
    v.samples = std::clamp(samples, 1, 16);
    const Camera& camera = *v.camera;
    Mat4 cameraWorld = pov ? pov->worldTransform() : Mat4{};
    v.view = cameraWorld.inverse();
    float aspect = float(v.width) / float(v.height);
    v.zNear = std::max(camera.zNear, 1e-3f);
    // The far plane is kept at least 1 % beyond the near plane so the projection never collapses.
    v.zFar = std::max(camera.zFar, v.zNear * 1.01f);
    if (camera.usesOrthographicProjection) {
        // Here s is the half height and the aspect widens x. For example, s = 5 at 1920×1080 gives
        // x from -8.89 to 8.89.
        float s = std::max(camera.orthographicScale, 1e-4f);
        v.projection = Mat4::orthographic(-s * aspect, s * aspect, -s, s, v.zNear, v.zFar);
    } else {
        v.projection =
            Mat4::perspective(std::clamp(camera.fieldOfView, 1.0f, 179.0f), aspect, v.zNear, v.zFar);
    }
    v.viewProjection = v.projection * v.view;
    v.position = cameraWorld.translationPart();
    // The camera looks along its local -Z axis.
    v.forward = normalize(cameraWorld.transformVector({0, 0, -1}));
    return v;
}

PostSettings postSettings(const Scene& scene, const FrameView& view) {
    const Camera& camera = *view.camera;
    PostSettings post;
    post.toneMap = camera.wantsHDR;
    // The exposure is 2 raised to the clamped offset, so an offset of 1 doubles the brightness.
    // Without HDR it stays at 1.
    post.exposure = camera.wantsHDR ? std::exp2(std::clamp(camera.exposureOffset, -20.0f, 20.0f)) : 1.0f;
    post.bloomIntensity = std::max(camera.bloomIntensity, 0.0f);
    post.bloomThreshold = std::max(camera.bloomThreshold, 0.0f);
    post.aoIntensity = std::max(camera.screenSpaceAmbientOcclusionIntensity, 0.0f);
    post.aoRadius = std::max(camera.screenSpaceAmbientOcclusionRadius, 0.0f);
    post.aoBias = camera.screenSpaceAmbientOcclusionBias;
    post.vignetteIntensity = std::clamp(camera.vignettingIntensity, 0.0f, 1.0f);
    post.vignettePower = camera.vignettingPower;
    // Only a colour background is carried over; any other kind leaves black.
    post.background = scene.background.isColor() ? linearColor(scene.background.color()) : Vec3{};
    post.projection = view.projection;
    return post;
}

} // namespace render

void Renderer::Impl::beginFrame() {
    initialize();
    ++frame;
    // Stats are reset before the timer starts, because the timer writes its pass times into them.
    stats = {};
    unflushedTriangles = 0;
    timer.start(timePasses, stats.passWallMilliseconds, stats.passCpuMilliseconds);
}

FrameContent Renderer::Impl::gatherContent(const Scene& scene, const FrameView& view) {
    FrameContent content;
    if (scene.rootNode())
        gatherScene(*scene.rootNode(), view.view, content.gathered);
    // The update returns the opaque nodes the batches do not cover; these are drawn one by one by
    // the later passes.
    content.loose = batches.update(content.gathered.opaque);
    // The merged mesh is uploaded only when a rebuild bumped the version. lastBuildMs then holds
    // the CPU build time plus the upload time, and it is reported again on every frame until the
    // next rebuild.
    if (batches.version() != uploadedVersion) {
        QElapsedTimer elapsed;
        elapsed.start();
        staticMesh->upload(batches.mesh());
        uploadedVersion = batches.version();
        lastBuildMs = batches.lastBuildMilliseconds() + double(elapsed.nsecsElapsed()) / 1e6;
        stats.buffersRebuilt = true;
    }
    stats.bufferBuildMilliseconds = lastBuildMs;
    stats.batchGroups = int(batches.groups().size());
    return content;
}

FrameLights Renderer::Impl::sortLights(const GatheredScene& g) {
    FrameLights out;
    out.all = g.lights;
    out.ambient = g.ambient;
    std::vector<int> casterLights;
    // Two passes put the directional casters ahead of the others in casterLights, and so in
    // casters and casterData. No more than kMaxLayers casters are taken in all.
    for (bool directionalPass : {true, false})
        for (int i = 0; i < int(g.lights.size()); ++i) {
            const LightItem& l = g.lights[size_t(i)];
            if (l.castsShadow && (l.type == LightType::Directional) == directionalPass &&
                casterLights.size() < size_t(ShadowMaps::kMaxLayers))
                casterLights.push_back(i);
        }
    // Shadow masking needs one to three casters and the half-resolution setting, which defaults to
    // on with software GL.
    out.maskShadows = !casterLights.empty() && casterLights.size() <= kMaskedCasters &&
                      halfResolutionShadows.value_or(software);
    std::vector<bool> casting(g.lights.size());
    // A unit box stands in when the scene reported no bounds, so the shadow projections still have
    // extents.
    BoundingBox sceneBounds = g.hasBounds ? g.bounds : BoundingBox{{-1, -1, -1}, {1, 1, 1}};
    for (int i : casterLights) {
        const LightItem& l = g.lights[size_t(i)];
        Mat4 vp = shadowViewProjection(l, sceneBounds);
        if (l.type == LightType::Directional)
            ++out.directionalCasters;
        else if (out.maskShadows)
            addClustered(out, l, int(out.casters.size()) + 1);
        out.casters.push_back({i, vp, kShadowBias * vp});
        // The caster's own copy is packed with channel 0.
        packLight(l, out.casterData);
        casting[size_t(i)] = true;
    }
    // Lights marked as casting are skipped here. Shadow lights beyond kMaxLayers were never
    // marked, so they fall through as plain lights without shadows.
    for (int i = 0; i < int(g.lights.size()); ++i) {
        const LightItem& l = g.lights[size_t(i)];
        if (casting[size_t(i)])
            continue;
        if (l.type == LightType::Directional) {
            // Directional lights past kMaxDirectional are dropped.
            if (out.directional.size() < size_t(kMaxDirectional))
                out.directional.push_back(i);
            continue;
        }
        addClustered(out, l, 0);
    }
    // A nonzero ambient term counts as one more light in the stats.
    stats.lights = int(g.lights.size()) + (g.ambient == Vec3{} ? 0 : 1);
    // The padding is one all-zero light of 16 floats, so the light buffer is never empty. No
    // bounds are pushed for it, so no cluster refers to it.
    if (out.clustered.empty())
        out.clustered.assign(16, 0.0f);
    // One map size for all layers: the largest any caster asks for, within the renderer's cap.
    for (const ShadowCaster& c : out.casters)
        out.shadowMapSize = std::max(
            out.shadowMapSize, std::min(maxShadowMapSize, g.lights[size_t(c.lightIndex)].shadowMapSize));
    return out;
}

void Renderer::Impl::shadowMapPass(const FrameLights& lights,
                                   const std::vector<StaticBatches::Candidate>& loose) {
    if (!lights.casters.empty()) {
        // prepare reports whether the map storage was remade, in which case every layer has to be
        // drawn again.
        bool remade = shadows->prepare(int(lights.casters.size()), lights.shadowMapSize);
        bool batchesChanged = shadows->renderedBatchVersion != batches.version();
        depth->use();
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthMask(GL_TRUE);
        // Culling is off so that faces seen from either side cast shadows. The polygon offset
        // pushes depths back so surfaces do not shadow themselves.
        gl->glDisable(GL_CULL_FACE);
        gl->glEnable(GL_POLYGON_OFFSET_FILL);
        gl->glPolygonOffset(1.5f, 3.0f);
        for (std::size_t layer = 0; layer < lights.casters.size(); ++layer) {
            const Mat4& viewProjection = lights.casters[layer].viewProjection;
            // Still geometry and an unmoved light leave the map as it was.
            if (!remade && !batchesChanged && loose.empty() &&
                shadows->renderedMatrices[layer] == viewProjection)
                continue;
            drawShadowLayer(int(layer), viewProjection, loose);
        }
        // The batch version is recorded only after all layers are current.
        shadows->renderedBatchVersion = batches.version();
        gl->glDisable(GL_POLYGON_OFFSET_FILL);
    }
    // The mark is taken even when there are no casters, so the pass always has a time.
    timer.mark(&PassTimes::shadows);
}

void Renderer::Impl::drawShadowLayer(int layer, const Mat4& viewProjection,
                                     const std::vector<StaticBatches::Candidate>& loose) {
    // Batched geometry is already in world space, so the model matrix stays at identity until the
    // loose nodes are drawn.
    shadows->beginLayer(layer);
    depth->set("uViewProjection", viewProjection);
    depth->set("uModel", Mat4{});
    staticMesh->bind();
    // Cells rather than groups are drawn, because the depth pass ignores materials; this is one
    // call per patch in view.
    for (const BatchCell& cell : batches.cells()) {
        if (outsideFrustum(viewProjection, cell.bounds))
            continue;
        staticMesh->drawRange(cell.first, cell.count, cell.firstVertex, cell.lastVertex);
        ++stats.drawCalls;
        submitted(cell.count / 3);
    }
    for (const auto& candidate : loose) {
        if (outsideFrustum(viewProjection,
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
    // The matrix is remembered so that the next frame can skip this layer if nothing has changed.
    shadows->renderedMatrices[size_t(layer)] = viewProjection;
    ++stats.shadowMaps;
}

void Renderer::Impl::assignLightsToClusters(const FrameView& view, const FrameLights& lights) {
    ClusterView cv;
    cv.view = view.view;
    cv.orthographic = view.camera->usesOrthographicProjection;
    // Only the diagonal scale terms of the projection are handed to the cluster build.
    cv.projX = view.projection(0, 0);
    cv.projY = view.projection(1, 1);
    cv.zNear = view.zNear;
    cv.zFar = view.zFar;
    cv.width = view.width;
    cv.height = view.height;
    clusters.build(cv, lights.bounds);
    stats.maxLightsPerCluster = clusters.maxPerCluster;
    // The three buffers are uploaded after the build. The light data keeps the order of
    // lights.bounds, so cluster indices address the right light.
    upload(lightData, GL_RGBA32F, lights.clustered.data(), lights.clustered.size() * sizeof(float));
    upload(clusterTable, GL_RG32UI, clusters.table.data(), clusters.table.size() * sizeof(std::uint32_t));
    upload(lightIndices, GL_R32UI, clusters.indices.data(), clusters.indices.size() * sizeof(std::uint32_t));
}

FrameLighting Renderer::Impl::frameLighting(const Scene& scene, const FrameLights& lights) {
    FrameLighting out;
    out.environment = scene.lightingEnvironment.image();
    out.environmentTexture = textures->texture(out.environment, true);
    out.environmentIntensity = std::max(scene.lightingEnvironment.intensity, 0.0f);
    // A single 16-pixel layer is made when no shadow pass created a texture.
    if (!shadows->texture())
        shadows->prepare(1, 16); // the sampler needs a depth texture bound
    // The light counts are built into the lighting programs: software GL pays for every indexed
    // read of a uniform array inside a loop as a gather per pixel; written out, they are plain reads.
    out.features = (out.environmentTexture ? FeatureEnvironment : 0u) |
                   (software ? FeatureFewShadowTaps : 0u) |
                   (textures->decodesSrgbInShaders() ? FeatureSrgbInShader : 0u) |
                   unsigned(lights.directional.size()) << kDirectionalShift |
                   unsigned(lights.casters.size()) << kCasterShift;
    return out;
}

void Renderer::Impl::gbufferPass(const FrameView& view, const std::vector<StaticBatches::Candidate>& loose) {
    // beginScene must come first, so the clear and the draws go to the scene targets at this
    // frame's size and sample count.
    post->beginScene(view.width, view.height, view.samples);
    gl->glClearColor(0, 0, 0, 0);
    gl->glDepthMask(GL_TRUE);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glEnable(GL_DEPTH_TEST);
    gl->glDepthFunc(GL_LESS);
    gl->glDisable(GL_BLEND);
    gl->glFrontFace(GL_CCW);
    gl->glCullFace(GL_BACK);
    SurfacePass pass{gbuffer, view};
    staticMesh->bind();
    for (const BatchGroup* group : visibleGroups(batches, view)) {
        GlProgram& p = surfaceProgram(pass, materialFeatures(group->material.get()));
        // Batched groups are drawn with texcoords already transformed, full opacity and an
        // identity world matrix.
        bindMaterial(p, group->material.get(), group->bakedTexcoords, 1, Mat4{});
        staticMesh->drawRange(group->first, group->count, group->firstVertex, group->lastVertex);
        ++stats.drawCalls;
        submitted(group->count / 3);
    }
    for (const auto& candidate : loose) {
        const GeometryPtr& geometry = candidate.node->geometry();
        if (outsideFrustum(view.viewProjection, worldBounds(geometry->boundingBox(), candidate.world)))
            continue;
        for (std::size_t e = 0; e < geometry->elements().size(); ++e)
            drawElement(pass, geometry, e, candidate.world, 1);
    }
    // The front face is reset because drawElement sets it to clockwise for mirrored nodes.
    gl->glFrontFace(GL_CCW);
    gl->glDisable(GL_CULL_FACE);
    timer.mark(&PassTimes::gbuffer);
}

void Renderer::Impl::resolvePass() {
    post->resolveScene();
    timer.mark(&PassTimes::resolve);
}

GLuint Renderer::Impl::shadowMaskPass(const FrameView& view, const FrameLights& lights,
                                      const FrameLighting& lighting) {
    // A zero return tells lightingPass that there is no mask.
    if (!lights.maskShadows)
        return 0;
    bindGbufferAndLights(lighting);
    GlProgram& p = shadowMask.get(gl, lighting.features);
    setGbufferLighting(p, view, lights, lighting);
    post->beginShadowMask();
    post->drawFullscreen();
    // The lit image is bound again after the mask is drawn, so the lighting pass draws into it.
    post->bindLitImage();
    ++stats.drawCalls;
    return post->shadowMaskTexture();
}

void Renderer::Impl::lightingPass(const FrameView& view, const FrameLights& lights,
                                  const FrameLighting& lighting, GLuint shadowMaskTexture) {
    bindGbufferAndLights(lighting);
    unsigned features = lighting.features;
    if (shadowMaskTexture) {
        gl->glActiveTexture(GL_TEXTURE0 + UnitShadowMask);
        gl->glBindTexture(GL_TEXTURE_2D, shadowMaskTexture);
        gl->glBindSampler(UnitShadowMask, 0);
        // Here the local casters come with the clustered lights; only the directional ones are
        // lit on their own.
        features = (features & ~(7u << kCasterShift)) | lights.directionalCasters << kCasterShift |
                   FeatureShadowMask;
    }
    GlProgram& p = deferred.get(gl, features);
    setGbufferLighting(p, view, lights, lighting);
    p.set("uShadowMask", int(UnitShadowMask));
    post->drawFullscreen();
    ++stats.drawCalls;
    timer.mark(&PassTimes::lighting);
}

void Renderer::Impl::transparentPass(const FrameView& view, const FrameLights& lights,
                                     const FrameLighting& lighting, std::vector<DrawItem>& transparent) {
    // Farthest first, blended over the lit image without hiding what lies behind.
    std::stable_sort(transparent.begin(), transparent.end(),
                     [](const DrawItem& a, const DrawItem& b) { return a.depth > b.depth; });
    if (!transparent.empty()) {
        SurfacePass pass{forward, view, &lights, &lighting};
        bindLightingTextures(lighting);
        gl->glEnable(GL_DEPTH_TEST);
        gl->glEnable(GL_BLEND);
        gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        for (const DrawItem& item : transparent)
            if (!outsideFrustum(view.viewProjection, worldBounds(item.geometry->boundingBox(), item.world)))
                drawElement(pass, item.geometry, item.element, item.world, item.opacity);
        gl->glDisable(GL_BLEND);
        gl->glFrontFace(GL_CCW);
        gl->glDisable(GL_CULL_FACE);
    }
    // Depth writes are turned back on, and the samplers of every unit up to the shadow mask unit
    // are cleared for the passes that follow.
    gl->glDepthMask(GL_TRUE);
    for (GLuint unit = 0; unit <= UnitShadowMask; ++unit)
        gl->glBindSampler(unit, 0);
    timer.mark(&PassTimes::transparent);
}

void Renderer::Impl::ssaoPass(const PostSettings& effects) {
    if (!effects.wantsOcclusion())
        return;
    // The post-processing calls return how many draws they issued.
    stats.drawCalls += post->ambientOcclusion(effects);
    timer.mark(&PassTimes::ssao);
}

void Renderer::Impl::bloomPass(const PostSettings& effects) {
    if (!effects.wantsBloom())
        return;
    stats.drawCalls += post->bloom(effects);
    timer.mark(&PassTimes::bloom);
}

void Renderer::Impl::compositePass(const PostSettings& effects, GLuint framebuffer) {
    stats.drawCalls += post->composite(effects, framebuffer);
    timer.mark(&PassTimes::composite);
}

void Renderer::Impl::endFrame(GLuint framebuffer) {
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glUseProgram(0);
    gl->glBindVertexArray(0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glDepthMask(GL_TRUE);
    // Forget GPU copies of geometry nobody holds any more.
    if (frame % 120 == 0) {
        std::erase_if(geometries, [&](const auto& entry) {
            return entry.second.geometry.expired() || frame - entry.second.lastUsed > 600;
        });
        textures->collect();
    }
}

void Renderer::Impl::drawElement(SurfacePass& pass, const GeometryPtr& geometry, std::size_t element,
                                 const Mat4& world, float opacity) {
    GeometryEntry& entry = geometryEntry(geometry);
    // An element index past the uploaded ranges, or an empty range, draws nothing.
    if (element >= entry.elements.size() || entry.elements[element].count == 0)
        return;
    const Material* material = geometry->materialForElement(element).get();
    GlProgram& p = surfaceProgram(pass, materialFeatures(material));
    bindMaterial(p, material, false, opacity, world);
    // A mirroring transform reverses the winding, so clockwise becomes the front face and
    // back-face culling still removes the far side.
    gl->glFrontFace(mirrors(world) ? GL_CW : GL_CCW);
    entry.gpu->bind();
    entry.gpu->draw(entry.elements[element].first, entry.elements[element].count);
    ++stats.drawCalls;
    ++stats.separateDraws;
    submitted(entry.elements[element].count / 3);
}

void Renderer::Impl::setLighting(GlProgram& p, const FrameView& view, const FrameLights& lights,
                                 const FrameLighting& lighting) {
    p.use();
    p.set("uView", view.view);
    p.set("uViewProjection", view.viewProjection);
    p.set("uCameraPosition", view.position);
    p.set("uCameraForward", view.forward);
    p.set("uOrthographic", view.camera->usesOrthographicProjection ? 1 : 0);
    p.set("uAmbient", lights.ambient);
    for (std::size_t i = 0; i < lights.directional.size(); ++i) {
        // Directional lights are written out one by one under indexed names, matching the count
        // built into the program.
        const LightItem& l = lights.all[size_t(lights.directional[i])];
        p.set(indexed("uDirectionalDirection", i).data(), l.direction);
        p.set(indexed("uDirectionalRadiance", i).data(), l.radiance);
    }
    if (!lights.casterData.empty())
        gl->glUniform4fv(p.location("uCasterLight"), GLsizei(lights.casterData.size() / 4),
                         lights.casterData.data());
    for (std::size_t i = 0; i < lights.casters.size(); ++i) {
        const LightItem& l = lights.all[size_t(lights.casters[i].lightIndex)];
        p.set(indexed("uShadowMatrix", i).data(), lights.casters[i].textureMatrix);
        // The radius is given for the light's own map size; keep the same softness on ours.
        float texels = l.shadowRadius * float(shadows->size()) / float(std::max(l.shadowMapSize, 1));
        p.set(indexed("uShadowRadius", i).data(), std::clamp(texels, 1.0f, 8.0f));
        p.set(indexed("uShadowStrength", i).data(), l.shadowStrength);
        bool perspective = l.type == LightType::Spot;
        // For a spot, the width of the map per unit of distance is taken from the cone plus a
        // small margin, capped at 85°. For an orthographic light it is the full width, twice the
        // scale. Dividing by the map size gives the world size of one texel.
        float extent =
            perspective ? 2 * std::tan(std::min(l.halfOuter + 0.025f, radians(85))) : 2 * l.orthographicScale;
        p.set(indexed("uShadowTexelWorld", i).data(), extent / float(std::max(shadows->size(), 1)));
        p.set(indexed("uShadowPerspective", i).data(), perspective ? 1 : 0);
    }
    p.set("uShadowTexel", 1.0f / float(std::max(shadows->size(), 1)));
    gl->glUniform3i(p.location("uClusterCount"), clusters.countX, clusters.countY, clusters.countZ);
    p.set("uTileSize", Vec2{float(ClusterGrid::kTileSize), float(ClusterGrid::kTileSize)});
    p.set("uSliceParams", Vec2{clusters.sliceScale, clusters.sliceBias});
    p.set("uEnvironment", int(UnitEnvironment));
    p.set("uShadowMaps", int(UnitShadow));
    p.set("uLightData", int(UnitLights));
    p.set("uClusterTable", int(UnitClusters));
    p.set("uLightIndices", int(UnitIndices));
    if (lighting.environmentTexture) {
        const ImagePtr& environment = lighting.environment;
        p.set("uEnvironmentIntensity", lighting.environmentIntensity);
        // The top mip level of the environment is floor(log2) of its larger side; for example,
        // 1024×512 gives 10.
        p.set("uEnvironmentMaxLod",
              std::floor(std::log2(float(std::max(environment->width(), environment->height())))));
        p.set("uEnvironmentIrradiance", environmentMean(environment) * lighting.environmentIntensity);
    }
}

// The lighting uniforms and the resolved G-buffer, for the full-screen passes that light it.
void Renderer::Impl::setGbufferLighting(GlProgram& p, const FrameView& view, const FrameLights& lights,
                                        const FrameLighting& lighting) {
    setLighting(p, view, lights, lighting);
    // The inverse view-projection lets the full-screen passes rebuild world positions from the
    // depth texture.
    p.set("uInverseViewProjection", view.viewProjection.inverse());
    // Units 0 to 3 match the order bindGbufferAndLights binds the albedo, normal, emission and
    // depth textures.
    p.set("uAlbedo", 0);
    p.set("uNormal", 1);
    p.set("uEmission", 2);
    p.set("uDepth", 3);
}

void Renderer::Impl::bindGbufferAndLights(const FrameLighting& lighting) {
    // Depth testing and writing are turned off because the full-screen passes cover every pixel.
    // Depth writes stay off through the transparent pass.
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDepthMask(GL_FALSE);
    const GLuint gbufferTextures[4] = {post->albedoTexture(), post->normalTexture(), post->emissionTexture(),
                                       post->depthTexture()};
    for (GLuint unit = 0; unit < 4; ++unit) {
        gl->glActiveTexture(GL_TEXTURE0 + unit);
        gl->glBindTexture(GL_TEXTURE_2D, gbufferTextures[unit]);
        gl->glBindSampler(unit, 0);
    }
    bindLightingTextures(lighting);
}

void Renderer::Impl::bindLightingTextures(const FrameLighting& lighting) {
    gl->glActiveTexture(GL_TEXTURE0 + UnitShadow);
    gl->glBindTexture(GL_TEXTURE_2D_ARRAY, shadows->texture());
    gl->glBindSampler(UnitShadow, 0);
    gl->glActiveTexture(GL_TEXTURE0 + UnitLights);
    gl->glBindTexture(GL_TEXTURE_BUFFER, lightData.texture);
    gl->glActiveTexture(GL_TEXTURE0 + UnitClusters);
    gl->glBindTexture(GL_TEXTURE_BUFFER, clusterTable.texture);
    gl->glActiveTexture(GL_TEXTURE0 + UnitIndices);
    gl->glBindTexture(GL_TEXTURE_BUFFER, lightIndices.texture);
    if (lighting.environmentTexture) {
        gl->glActiveTexture(GL_TEXTURE0 + UnitEnvironment);
        gl->glBindTexture(GL_TEXTURE_2D, lighting.environmentTexture);
        // The environment sampler repeats in s, so the seam of the wrap-around image blends, and
        // filters linearly between mips.
        MaterialProperty wrap;
        wrap.wrapS = WrapMode::Repeat;
        wrap.mipFilter = FilterMode::Linear;
        gl->glBindSampler(UnitEnvironment, textures->sampler(wrap));
    }
}

} // namespace arena
