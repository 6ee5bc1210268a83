#include "scene/texture_writer.h"

#include "scene/runtime_export.h"

#include <QFile>
#include <QImageWriter>
#include <QSaveFile>
#include <variant>

namespace arena {

TextureWriter::TextureWriter(std::filesystem::path folder)
    : folder_(std::move(folder)) {}

std::string TextureWriter::operator()(const MaterialProperty::Contents& contents) {
    const auto* held = std::get_if<ImagePtr>(&contents);
    // A null image has no pixels to write; it draws as no texture, so it exports as none.
    if (!held || !*held || (*held)->isNull())
        return {};
    const ImagePtr& image = *held;
    if (auto found = paths_.find(image.get()); found != paths_.end())
        return found->second;
    std::string path = "textures/" + std::to_string(held_.size()) + ".png";
    // A texture that cannot be written fails the export: a description naming a missing file
    // would send the engine looking for it.
    if (std::string error = writePngAtomically(*image, folder_ / path); !error.empty())
        throw RuntimeExportError(error);
    paths_.emplace(image.get(), path);
    held_.push_back(image);
    return path;
}

std::string writePngAtomically(const QImage& image, const std::filesystem::path& path) {
    QSaveFile file(QFile::decodeName(path.c_str()));
    auto failure = [&](const QString& why) {
        return "Could not write " + path.string() + ": " + why.toStdString();
    };
    if (!file.open(QIODevice::WriteOnly))
        return failure(file.errorString());
    QImageWriter writer(&file, "png");
    if (!writer.write(image))
        return failure(writer.errorString());
    if (!file.commit())
        return failure(file.errorString());
    return {};
}

} // namespace arena
