#pragma once

#include <QByteArray>
#include <QImage>
#include <memory>
#include <string>

namespace arena {

// One loaded image per file name for the whole process, so every material naming the same
// file shares one image object (the runtime export writes each image once because of this).
// Looks in the cache, then in materials/ under resourceDir(). A file that cannot be loaded
// is not remembered: the next call tries the disk again. Null when there is no image.
std::shared_ptr<const QImage> texture(const std::string& fileName);

// The PNG file an image from texture() was decoded from, byte for byte, when it is one any
// decoder reads to that image's pixels (see isFaithfulPng); empty for every other image. The
// export copies it rather than encoding the pixels again. The bytes were read once, together
// with the pixels, so a file changed on disk since cannot slip in.
QByteArray textureFile(const QImage* image);

} // namespace arena
