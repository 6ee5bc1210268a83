#pragma once

#include <QByteArray>
#include <QImage>

namespace arena {

// PNG bytes of an image as the renderer samples it, 8-bit straight alpha: colour type RGB when
// every pixel is opaque, RGBA otherwise. Built for speed, not size: each row is filtered Up when
// it repeats the row above and Sub otherwise, and deflated as runs of one byte with deflate's
// fixed codes. Drawn images (signs) are mostly flat colour, which this packs to a few tens of
// KiB in a fraction of the time zlib or an adaptive encoder takes. Empty for a null image.
QByteArray encodePng(const QImage& image);

// Whether `bytes` are a PNG file that every decoder reads to the same pixels that Qt decoded
// into `image`: the signature, an IHDR of the image's size with 8 or fewer bits per sample,
// every chunk whole with a correct CRC, and IEND last with nothing after it. A file that Qt
// decoded in spite of a fault would not be copied as it is.
bool isFaithfulPng(const QByteArray& bytes, const QImage& image);

} // namespace arena
