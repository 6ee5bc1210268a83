#pragma once

#include "scenegraph/material.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace arena {

// The runtime export's textures: each distinct image object (by identity, not by pixels) is
// written once, atomically, as PNG to textures/k.png under the output folder, k counting from
// 0 in order of first use. Materials share images by pointer (the texture and sign caches hand
// out one object per file and per sign), so every map and sign lands on disk once.
class TextureWriter {
public:
    explicit TextureWriter(std::filesystem::path folder);

    // The image's path relative to the folder, always with "/"; "" for anything but an image.
    // Throws RuntimeExportError when the PNG cannot be written.
    std::string operator()(const MaterialProperty::Contents& contents);

    std::size_t count() const { return held_.size(); }

private:
    std::filesystem::path folder_;
    std::unordered_map<const QImage*, std::string> paths_;
    // Holds every written image so no new image can take a written one's address mid-export.
    std::vector<ImagePtr> held_;
};

// Encodes an image as PNG into `path` through a temporary file renamed into place. Returns the
// failure's text, empty on success.
std::string writePngAtomically(const QImage& image, const std::filesystem::path& path);

} // namespace arena
