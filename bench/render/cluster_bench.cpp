// Light cluster assignment for the synthetic hall's lights (80 × 60 m, 28 downward spots of
// 23 m, 30 fills of 18 m, two spawn lights of 7 m) at 1085 × 748, by slice count and camera.
// No display needed. Counters: per_pixel, the lights listed in the cluster of each pixel of
// the hall's walls, floor and ceiling (what the lighting pass loops over); reaching, the lights
// that actually reach those points (what an exact assignment would list); max, the longest
// cluster list.

#include "render/light_clusters.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace arena;
using namespace arena::render;

constexpr float kWidth = 80, kDepth = 60, kHeight = 8;
constexpr int kPixelsX = 1085, kPixelsY = 748;

std::vector<LightBounds> hallLights() {
    std::vector<LightBounds> lights;
    const int nx = 6, nz = 5;
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < nz; ++j) {
            Vec3 at{(float(i) + 0.5f) * kWidth / nx, 4.92f, (float(j) + 0.5f) * kDepth / nz};
            // The two shadow casters are shaded apart, outside the clusters.
            if (!(i == nx / 2 && (j == nz / 2 || j == nz / 2 - 1)))
                lights.push_back(spotBounds(at, {0, -1, 0}, radians(57.5f), 23));
            lights.push_back(sphereBounds(at - Vec3{0, 0.33f, 0}, 18));
        }
    }
    lights.push_back(sphereBounds({kWidth / 2, 2.13f, 0.7f}, 7));
    lights.push_back(sphereBounds({kWidth / 2, 2.13f, kDepth - 0.7f}, 7));
    return lights;
}

struct Shot {
    Vec3 eye, target;
    float fov, zNear;
};

// The frame benchmark's camera at the spawn end, and a raised one looking across the hall.
const Shot kShots[] = {{{40, 1.65f, 58.2f}, {40, 2.8f, 18}, 68, 0.05f}, {{4, 9, 56}, {50, 0, 20}, 60, 0.1f}};

ClusterView viewOf(const Shot& shot, Mat4& projection) {
    ClusterView v;
    v.view = Mat4::lookAtView(shot.eye, shot.target, {0, 1, 0});
    v.zNear = shot.zNear;
    v.zFar = 200;
    v.width = kPixelsX;
    v.height = kPixelsY;
    projection = Mat4::perspective(shot.fov, float(kPixelsX) / kPixelsY, v.zNear, v.zFar);
    v.projX = projection(0, 0);
    v.projY = projection(1, 1);
    return v;
}

bool reaches(const LightBounds& b, Vec3 p) {
    if (!b.cone)
        return length(p - b.center) < b.radius;
    Vec3 d = p - b.apex;
    return length(d) < b.range && dot(normalize(d), b.direction) > std::cos(b.halfAngle);
}

// Lights listed per pixel and lights reaching it, averaged over the pixels of the hall's box.
void countPerPixel(const ClusterGrid& grid, const ClusterView& v, const Mat4& projection,
                   const std::vector<LightBounds>& lights, double& listed, double& reaching) {
    Mat4 inverse = (projection * v.view).inverse();
    Vec3 eye = v.view.inverse().translationPart();
    listed = reaching = 0;
    int step = 4; // every 4th pixel each way is plenty for an average
    int samples = 0;
    for (int py = 0; py < kPixelsY; py += step) {
        for (int px = 0; px < kPixelsX; px += step) {
            float nx = (float(px) + 0.5f) / kPixelsX * 2 - 1, ny = (float(py) + 0.5f) / kPixelsY * 2 - 1;
            Vec4 far = inverse * Vec4(nx, ny, 1, 1);
            Vec3 dir = normalize(far.xyz() / far.w - eye);
            // The eye is inside the hall: the ray leaves through exactly one face.
            float t = std::numeric_limits<float>::max();
            for (int a = 0; a < 3; ++a) {
                float o = a == 0 ? eye.x : a == 1 ? eye.y : eye.z;
                float d = a == 0 ? dir.x : a == 1 ? dir.y : dir.z;
                float hi = a == 0 ? kWidth : a == 1 ? kHeight : kDepth;
                if (d > 1e-6f)
                    t = std::min(t, (hi - o) / d);
                else if (d < -1e-6f)
                    t = std::min(t, -o / d);
            }
            Vec3 p = eye + dir * t;
            float depth = -v.view.transformPoint(p).z;
            if (depth > v.zFar)
                continue;
            int tx = std::min(px / ClusterGrid::kTileSize, grid.countX - 1);
            int ty = std::min(py / ClusterGrid::kTileSize, grid.countY - 1);
            int s = std::clamp(int(std::log(depth) * grid.sliceScale - grid.sliceBias), 0, grid.countZ - 1);
            listed += grid.table[std::size_t((s * grid.countY + ty) * grid.countX + tx) * 2 + 1];
            for (const LightBounds& b : lights)
                reaching += reaches(b, p) ? 1 : 0;
            ++samples;
        }
    }
    listed /= std::max(samples, 1);
    reaching /= std::max(samples, 1);
}

void BM_ClusterBuild(benchmark::State& state) {
    const int slices = int(state.range(0));
    Mat4 projection;
    ClusterView v = viewOf(kShots[state.range(1)], projection);
    std::vector<LightBounds> lights = hallLights();
    ClusterGrid grid; // kept across frames, as the renderer keeps it
    for (auto _ : state) {
        grid.build(v, lights, slices);
        benchmark::DoNotOptimize(grid.indices.data());
    }
    double listed = 0, reaching = 0;
    countPerPixel(grid, v, projection, lights, listed, reaching);
    state.counters["per_pixel"] = listed;
    state.counters["reaching"] = reaching;
    state.counters["max"] = grid.maxPerCluster;
    state.counters["entries"] = double(grid.indices.size());
}

BENCHMARK(BM_ClusterBuild)
    ->ArgNames({"slices", "shot"})
    ->ArgsProduct({{24, 32, 48, 64}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
