#include "export/texture_writer.h"

#include "export/atomic_file.h"
#include "export/runtime_export.h"
#include "hall/png_writer.h"
#include "hall/sign_image.h"
#include "hall/texture.h"

#include <exception>
#include <variant>

namespace arena {

TextureWriter::TextureWriter(std::filesystem::path folder)
    : folder_(std::move(folder))
    , pool_(std::make_unique<QThreadPool>()) {}

TextureWriter::~TextureWriter() {
    pool_->waitForDone();
}

std::string TextureWriter::operator()(const MaterialProperty::Contents& contents) {
    const auto* held = std::get_if<ImagePtr>(&contents);
    // A null image has no pixels to write; it draws as no texture, so it exports as none.
    if (!held || !*held || (*held)->isNull())
        return {};
    const ImagePtr& image = *held;
    if (auto found = paths_.find(image.get()); found != paths_.end())
        return found->second;
    const std::size_t number = held_.size();
    std::string path = "textures/" + std::to_string(number) + ".png";
    paths_.emplace(image.get(), path);
    held_.push_back(image);
    {
        std::lock_guard lock(mutex_);
        errors_.emplace_back();
    }
    // A map loaded from a PNG file goes out as that file's bytes, a sign as its kept encoding.
    pool_->start([this, image, number, file = folder_ / path, loaded = textureFile(image.get())] {
        std::string error;
        try {
            QByteArray png = loaded;
            if (png.isEmpty())
                png = signImagePng(image);
            if (png.isEmpty())
                png = encodePng(*image);
            error = png.isEmpty() ? "Could not write " + file.string() + ": the image could not be encoded"
                                  : writeFileAtomically(png, file);
        } catch (const std::exception& e) { // out of memory for a huge image: fail, not terminate
            error = "Could not write " + file.string() + ": " + e.what();
        }
        std::lock_guard lock(mutex_);
        errors_[number] = std::move(error);
    });
    return path;
}

void TextureWriter::finish() {
    pool_->waitForDone();
    // A texture that could not be written fails the export: a description naming a missing
    // file would send the engine looking for it.
    std::lock_guard lock(mutex_);
    for (const auto& error : errors_)
        if (!error.empty())
            throw RuntimeExportError(error);
}

std::string writeFileAtomically(const QByteArray& bytes, const std::filesystem::path& path) {
    AtomicFile file(path);
    if (!file.open() || !file.write(bytes.constData(), std::size_t(bytes.size())) || !file.commit())
        return file.error();
    return {};
}

} // namespace arena
