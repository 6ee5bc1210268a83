#pragma once

#include "scenegraph/material.h"

#include <QThreadPool>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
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
    ~TextureWriter(); // waits for the PNGs still being written
    TextureWriter(const TextureWriter&) = delete;
    TextureWriter& operator=(const TextureWriter&) = delete;

    // The image's path relative to the folder, always with "/"; "" for anything but an image.
    // The number is fixed at once; the PNG is encoded and written on a worker thread (encoding
    // is most of an export's work), so the images must not change until finish().
    std::string operator()(const MaterialProperty::Contents& contents);

    // Waits for every PNG. Throws RuntimeExportError with the first failure, by number.
    void finish();

    std::size_t count() const { return held_.size(); }

private:
    std::filesystem::path folder_;
    std::unordered_map<const QImage*, std::string> paths_;
    // Holds every written image so no new image can take a written one's address mid-export.
    std::vector<ImagePtr> held_;
    std::unique_ptr<QThreadPool> pool_;
    std::mutex mutex_;
    std::vector<std::string> errors_; // by number, empty where the PNG was written
};

// Encodes an image as PNG into `path` through a temporary file renamed into place. Returns the
// failure's text, empty on success.
std::string writePngAtomically(const QImage& image, const std::filesystem::path& path);

} // namespace arena
