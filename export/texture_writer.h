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
    // The number is fixed at once; the PNG is written on a worker thread, so the images must
    // not change until finish(). A map loaded from a PNG file is written as that file, a sign
    // as its kept encoding, anything else as encodePng gives it.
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

// Writes `bytes` to `path` through a temporary file renamed into place. Returns the failure's
// text, empty on success.
std::string writeFileAtomically(const QByteArray& bytes, const std::filesystem::path& path);

} // namespace arena
