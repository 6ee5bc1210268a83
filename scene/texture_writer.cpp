#include "scene/texture_writer.h"

#include "scene/atomic_file.h"
#include "scene/runtime_export.h"

#include <QImageWriter>
#include <exception>
#include <variant>

namespace arena {

namespace {

// An image with an alpha channel whose every pixel is opaque (signs, drawn on a filled canvas)
// is written as RGB: a quarter fewer bytes to filter and compress, the same pixels.
bool isOpaque(const QImage& image) {
    const auto format = image.format();
    if (format != QImage::Format_ARGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return false;
    }
    return true;
}

} // namespace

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
    pool_->start([this, image, number, file = folder_ / path] {
        std::string error;
        try {
            error = writePngAtomically(*image, file);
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

std::string writePngAtomically(const QImage& image, const std::filesystem::path& path) {
    AtomicFile file(path);
    if (!file.open())
        return file.error();
    QImageWriter writer(&file.device(), "png");
    // zlib's fastest level: encoding, not the disk, is what an export with many signs waits on,
    // and the files come out barely larger.
    writer.setQuality(80);
    if (!writer.write(isOpaque(image) ? image.convertToFormat(QImage::Format_RGB32) : image))
        return "Could not write " + path.string() + ": " + writer.errorString().toStdString();
    if (!file.commit())
        return file.error();
    return {};
}

} // namespace arena
