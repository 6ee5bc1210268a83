#include "hall/texture.h"

#include "hall/png_writer.h"
#include "hall/resources.h"

#include <QFile>
#include <mutex>
#include <unordered_map>

namespace arena {

namespace {

// Larger files are decoded from disk without keeping their bytes: a map that size is no map
// of ours, and holding it twice would only cost memory.
constexpr qint64 keptFileLimit = qint64(64) << 20;

struct TextureCache {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<const QImage>> images;
    // Entries are never removed, so an image's address stays its own for the whole process.
    std::unordered_map<const QImage*, QByteArray> files;
};

TextureCache& cache() {
    static TextureCache instance;
    return instance;
}

} // namespace

std::shared_ptr<const QImage> texture(const std::string& fileName) {
    auto& c = cache();
    std::lock_guard guard(c.lock);
    if (auto it = c.images.find(fileName); it != c.images.end())
        return it->second;
    // Only plain file names are looked up; anything that could leave the folder is refused.
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
        return nullptr;
    auto path = resourceDir() / "materials" / fileName;
    // Missing maps are asked for on every material build; a stat is far cheaper than a
    // failed image load.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return nullptr;
    const QString name = QString::fromStdString(path.string());
    QByteArray bytes;
    QImage image;
    QFile file(name);
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.read(keptFileLimit + 1);
        if (bytes.size() <= keptFileLimit)
            image = QImage::fromData(bytes);
        else
            bytes.clear();
    }
    // Whatever the bytes alone do not decode goes through the loader's usual route, which also
    // weighs the file's suffix.
    if (image.isNull()) {
        bytes.clear();
        image = QImage(name);
    }
    if (image.isNull())
        return nullptr;
    auto shared = std::make_shared<const QImage>(std::move(image));
    c.images.emplace(fileName, shared);
    if (isFaithfulPng(bytes, *shared))
        c.files.emplace(shared.get(), std::move(bytes));
    return shared;
}

QByteArray textureFile(const QImage* image) {
    auto& c = cache();
    std::lock_guard guard(c.lock);
    const auto it = c.files.find(image);
    return it == c.files.end() ? QByteArray() : it->second;
}

} // namespace arena
