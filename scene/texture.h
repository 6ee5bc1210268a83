#pragma once

#include <QImage>
#include <memory>
#include <string>

namespace arena {

// One loaded image per file name for the whole process, so every material naming the same
// file shares one image object (the runtime export writes each image once because of this).
// Looks in the cache, then in materials/ under resourceDir(). A file that cannot be loaded
// is not remembered: the next call tries the disk again. Null when there is no image.
std::shared_ptr<const QImage> texture(const std::string& fileName);

} // namespace arena
