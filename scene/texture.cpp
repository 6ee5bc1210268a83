#include "scene/texture.h"

#include "scene/resources.h"

#include <mutex>
#include <unordered_map>

namespace arena {

namespace {

struct TextureCache {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<const QImage>> images;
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
    QImage image(QString::fromStdString(path.string()));
    if (image.isNull())
        return nullptr;
    auto shared = std::make_shared<const QImage>(std::move(image));
    c.images.emplace(fileName, shared);
    return shared;
}

} // namespace arena
