#pragma once

// The runtime scene: a dressed scene flattened into files a game engine loads without any scene
// graph. In the output folder:
//   scene.bin       world-space triangle vertices, 32 bytes each, no header: position, unit (or
//                   zero) normal, u, v as little-endian float32; vertices 3i … 3i + 2 are triangle i
//   scene.json      {"batches", "map", "stride", "vertices"} on one line; each batch is a range of
//                   scene.bin drawn with one material ("first", "count", "color", "emission",
//                   "texture", "normal")
//   textures/k.png  each distinct image once, numbered in order of first use

#include "scenegraph/geometry.h"
#include "scenegraph/material.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace arena {

class Scene;

inline constexpr std::size_t runtimeVertexStride = 32;
inline constexpr const char* runtimeMapName = "arena-20260910-v3";

struct RuntimeExportSummary {
    std::size_t vertices = 0;
    std::size_t batches = 0;
    std::size_t textures = 0;
    // Triangles left out because a vertex index lay outside its geometry's sources or a value
    // came out infinite or NaN. Nothing we build has any; broken geometry must not break a file.
    std::size_t skippedTriangles = 0;
};

// An export that could not write its files, its text fit for the status line.
class RuntimeExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Vector i of a source as four floats (x, y, z, w or u, v, 0, 0): float32 and float64 components,
// integer components as 0, four zeros without a source or outside its data.
std::array<float, 4> readSource(const GeometrySource* source, std::size_t i);

// A colour's sRGB [r, g, b, a]; anything else (an image, a number, nothing) [1.0, 1.0, 1.0, 1.0].
nlohmann::json rgba(const MaterialProperty::Contents& contents);

// Writes scene.bin, scene.json and the textures into `folder`, creating it and its parents.
// Every file is replaced atomically, scene.json last, once everything it names is in place: a
// failed export leaves the earlier scene.bin and scene.json as they were (textures it already
// wrote have replaced their namesakes). Stale textures of an earlier, larger export stay but
// are no longer referred to. Logs the one line "Exported N vertices in M batches". Throws
// RuntimeExportError, with nothing logged, when a file cannot be written.
RuntimeExportSummary OAExportScene(const Scene& scene, const std::filesystem::path& folder);

// "Exported %zu vertices in %zu batches".
std::string runtimeExportMessage(const RuntimeExportSummary& summary);

// The "--export-runtime" batch job: switches the preview scene to its interior presentation and
// exports it. `error` is empty on success, else the text to show.
struct RuntimeExportResult {
    RuntimeExportSummary summary;
    std::string error;
    bool ok() const { return error.empty(); }
};
RuntimeExportResult exportRuntime(Scene& scene, const std::filesystem::path& folder);

} // namespace arena
