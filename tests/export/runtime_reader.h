#pragma once

// A reader of the runtime scene written the way a game engine would write one: it knows the
// file format and nothing of the scene graph or the exporter, so it checks the files rather
// than the code that wrote them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace arena::test {

struct RuntimeVertex {
    std::array<float, 3> position, normal;
    std::array<float, 2> uv;
};

struct RuntimeBatch {
    std::uint64_t first = 0, count = 0;
    std::array<double, 4> color{}, emission{};
    std::string texture, normal;
};

struct PngSize {
    std::uint32_t width = 0, height = 0;
};

struct RuntimeScene {
    std::string jsonText;
    bool batchesNull = false;
    std::vector<RuntimeBatch> batches;
    std::uint64_t vertexCount = 0;
    std::vector<RuntimeVertex> vertices; // only when asked to keep them
    std::map<std::string, PngSize> textures;
};

struct RuntimeCheck {
    RuntimeScene scene;
    // Everything that a loader would trip over, one line each; empty when the files are sound.
    std::vector<std::string> problems;
};

// Reads folder/scene.json, folder/scene.bin and every texture they name, and checks: the
// description is compact one-line JSON with exactly the four keys and six keys per batch, "map"
// and "stride" are as fixed, batches are contiguous whole triangles that add up to "vertices",
// scene.bin is 32 × "vertices" bytes of finite values with unit or zero normals, and every
// texture path is textures/k.png (k in order of first use) naming a readable PNG.
RuntimeCheck readRuntimeScene(const std::filesystem::path& folder, bool keepVertices = true);

// Width and height from a PNG's header; none when the file is no PNG.
std::optional<PngSize> pngSize(const std::filesystem::path& file);

} // namespace arena::test
