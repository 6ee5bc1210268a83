#pragma once

// Inside the Renderer: what it keeps between frames (renderer.cpp) and the passes of one frame
// (frame_passes.cpp). A frame is a list of passes over a few per-frame structs; each pass takes
// what it reads as const references and returns or fills what it writes.

#include "render/gl_program.h"
#include "render/gpu_mesh.h"
#include "render/light_clusters.h"
#include "render/pass_timer.h"
#include "render/post_process.h"
#include "render/renderer.h"
#include "render/scene_gather.h"
#include "render/shadow_maps.h"
#include "render/texture_cache.h"
#include "scenegraph/scene.h"

#include <QSize>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace arena::render {

constexpr int kMaxDirectional = 4;

// Texture units of the surface and lighting programs.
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
inline const std::vector<const char*> kFeatureSwitches = {
    "DIFFUSE_MAP", "METALNESS_MAP",   "ROUGHNESS_MAP",       "NORMAL_MAP",    "EMISSION_MAP",  "MULTIPLY_MAP",
    "ENVIRONMENT", "FEW_SHADOW_TAPS", "DIRECTIONAL_1",       "DIRECTIONAL_2", "DIRECTIONAL_4", "CASTERS_1",
    "CASTERS_2",   "CASTERS_4",       "ROUGHNESS_IN_NORMAL", "SHADOW_MASK",   "SRGB_IN_SHADER"};

struct BufferTexture {
    GLuint buffer = 0, texture = 0;
};

// Where the frame is seen from and how large it is.
struct FrameView {
    const Camera* camera = nullptr;
    int width = 1, height = 1, samples = 1;
    float zNear = 0.1f, zFar = 100;
    Mat4 view, projection, viewProjection;
    Vec3 position, forward;
};

FrameView frameView(const Node* pointOfView, QSize pixelSize, int samples);

// The scene as walked this frame, and the opaque nodes the static batches do not cover.
struct FrameContent {
    GatheredScene gathered;
    std::vector<StaticBatches::Candidate> loose;
};

// The frame's lights, sorted by how they are shaded. Casters stay out of the clusters: a
// software rasterizer runs both sides of a branch, so a shadow lookup inside the cluster loop
// would be paid for every light of every pixel. Where their shadows are filtered beforehand
// into the half-resolution mask, reading one is a choice of channel, and the local casters
// join the clusters too, so that only the pixels they reach pay for them.
struct FrameLights {
    std::vector<LightItem> all; // as gathered; the lists below index it
    Vec3 ambient;
    std::vector<ShadowCaster> casters; // one shadow map layer each, directional ones first
    std::vector<int> directional;      // the other directional lights, shaded from uniforms
    std::vector<float> casterData;     // the casters packed for the shaders
    std::vector<float> clustered;      // the lights of the cluster grid packed (never empty)
    std::vector<LightBounds> bounds;   // the reach of the clustered lights, in the same order
    unsigned directionalCasters = 0;
    bool maskShadows = false; // the casters' shadows are filtered at half resolution
    int shadowMapSize = 256;  // of every layer
};

// What every program that lights surfaces shares beyond the lights themselves.
struct FrameLighting {
    ImagePtr environment;
    GLuint environmentTexture = 0; // 0: no lighting environment
    float environmentIntensity = 0;
    unsigned features = 0; // the frame's switches of the lighting programs
};

// The camera's effects.
PostSettings postSettings(const Scene& scene, const FrameView& view);

// A pass that draws surfaces material by material with one family of programs. Each program
// gets the pass's frame-wide uniforms the first time the pass uses it.
struct SurfacePass {
    SurfacePass(ProgramVariants& programs, const FrameView& view, const FrameLights* lights = nullptr,
                const FrameLighting* lighting = nullptr)
        : programs(programs)
        , view(view)
        , lights(lights)
        , lighting(lighting) {}

    ProgramVariants& programs;
    const FrameView& view;
    // Set where the pass lights what it draws (forward), unset where it only stores surfaces.
    const FrameLights* lights;
    const FrameLighting* lighting;
    GlProgram* current = nullptr;
    std::vector<const GlProgram*> prepared;
};

} // namespace arena::render

namespace arena {

struct Renderer::Impl {
    render::GL* gl = nullptr;
    QOpenGLContext* context = nullptr;
    render::ProgramVariants forward{"mesh.vert", "mesh.frag", render::kFeatureSwitches};
    render::ProgramVariants gbuffer{"mesh.vert", "gbuffer.frag", render::kFeatureSwitches};
    render::ProgramVariants deferred{"fullscreen.vert", "deferred.frag", render::kFeatureSwitches};
    render::ProgramVariants shadowMask{"fullscreen.vert", "shadow_mask.frag", render::kFeatureSwitches};
    std::unique_ptr<render::GlProgram> depth;
    std::unique_ptr<render::TextureCache> textures;
    std::unique_ptr<render::PostProcess> post;
    std::unique_ptr<render::ShadowMaps> shadows;
    std::unique_ptr<render::GpuMesh> staticMesh;
    std::uint64_t uploadedVersion = ~std::uint64_t{0};
    struct GeometryEntry {
        std::weak_ptr<Geometry> geometry;
        std::vector<render::ElementRange> elements;
        std::unique_ptr<render::GpuMesh> gpu;
        std::uint64_t lastUsed = 0;
    };
    std::unordered_map<const Geometry*, GeometryEntry> geometries;
    render::StaticBatches batches;
    render::ClusterGrid clusters;
    render::BufferTexture lightData, clusterTable, lightIndices;
    RenderStats stats;
    double lastBuildMs = 0;
    int maxShadowMapSize = 2048;
    std::optional<bool> halfResolutionShadows; // unset: on software GL only
    std::uint64_t frame = 0;
    bool timePasses = false;
    bool software = false; // a CPU rasterizer: every texel and every triangle costs
    render::PassTimer timer;

    // GPU resources, kept between frames (renderer.cpp).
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
    render::GlProgram& surfaceProgram(render::SurfacePass& pass, unsigned materialFeatures);
    void bindMaterial(render::GlProgram& p, const Material* material, bool batched, float opacity,
                      const Mat4& model);
    void upload(render::BufferTexture& target, GLenum format, const void* data, std::size_t bytes);

    // The steps of a frame (frame_passes.cpp), in the order Renderer::render runs them. A pass
    // charges its time to its own PassTimes field; the rest is preparation.
    void beginFrame();
    render::FrameContent gatherContent(const Scene& scene, const render::FrameView& view);
    render::FrameLights sortLights(const render::GatheredScene& gathered);
    void shadowMapPass(const render::FrameLights& lights,
                       const std::vector<render::StaticBatches::Candidate>& loose);
    void drawShadowLayer(int layer, const Mat4& viewProjection,
                         const std::vector<render::StaticBatches::Candidate>& loose);
    void assignLightsToClusters(const render::FrameView& view, const render::FrameLights& lights);
    render::FrameLighting frameLighting(const Scene& scene, const render::FrameLights& lights);
    void gbufferPass(const render::FrameView& view,
                     const std::vector<render::StaticBatches::Candidate>& loose);
    void resolvePass();
    // Returns the mask's texture, 0 where the casters' shadows are filtered at full resolution;
    // its time counts as lighting.
    GLuint shadowMaskPass(const render::FrameView& view, const render::FrameLights& lights,
                          const render::FrameLighting& lighting);
    void lightingPass(const render::FrameView& view, const render::FrameLights& lights,
                      const render::FrameLighting& lighting, GLuint shadowMaskTexture);
    // Sorts the transparent draws farthest first.
    void transparentPass(const render::FrameView& view, const render::FrameLights& lights,
                         const render::FrameLighting& lighting, std::vector<render::DrawItem>& transparent);
    void ssaoPass(const render::PostSettings& effects);
    void bloomPass(const render::PostSettings& effects);
    void compositePass(const render::PostSettings& effects, GLuint framebuffer);
    void endFrame(GLuint framebuffer);

    // Pieces shared by the passes.
    void drawElement(render::SurfacePass& pass, const GeometryPtr& geometry, std::size_t element,
                     const Mat4& world, float opacity);
    void setLighting(render::GlProgram& p, const render::FrameView& view, const render::FrameLights& lights,
                     const render::FrameLighting& lighting);
    void setGbufferLighting(render::GlProgram& p, const render::FrameView& view,
                            const render::FrameLights& lights, const render::FrameLighting& lighting);
    void bindGbufferAndLights(const render::FrameLighting& lighting);
    void bindLightingTextures(const render::FrameLighting& lighting);
};

} // namespace arena
