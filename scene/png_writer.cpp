/*
 * Encodes a QImage as a PNG with 8-bit RGB or RGBA samples, and checks whether given PNG bytes
 * have a structure that matches an image. encodePng works in three stages. Rows turns each
 * scanline into straight-alpha bytes, dropping alpha when every pixel is opaque. Each row is then
 * filtered Up or Sub and streamed into Deflater, a fast run-length zlib stream. Finally, the
 * compressed bytes are wrapped in the signature, IHDR, IDAT chunks of at most 1 MiB, and IEND,
 * each with its length and CRC. isFaithfulPng walks the chunk framing only and never inflates the
 * data.
 */
#include "scene/png_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace arena {

namespace {

constexpr unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Well under PNG's 2^31 − 1 limit per chunk, so any image splits into valid IDAT chunks.
constexpr std::size_t idatChunkBytes = std::size_t(1) << 20;

// PNG stores its integers big-endian.
void put32(QByteArray& out, std::uint32_t v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

std::uint32_t get32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// zlib's crc32 takes a uInt length: feed large buffers in pieces.
std::uint32_t crc(std::uint32_t sum, const unsigned char* data, std::size_t size) {
    // Pieces of at most 2^30 bytes fit in uInt, and carrying the running sum across calls gives
    // the same CRC as a single call.
    while (size > 0) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        sum = static_cast<std::uint32_t>(crc32(sum, data, n));
        data += n;
        size -= n;
    }
    return sum;
}

// The CRC covers the type and the data but not the length. data may be null when size is 0, as it
// is for IEND.
void chunk(QByteArray& out, const char* type, const unsigned char* data, std::size_t size) {
    put32(out, static_cast<std::uint32_t>(size));
    out.append(type, 4);
    out.append(reinterpret_cast<const char*>(data), qsizetype(size));
    std::uint32_t sum = crc(0, reinterpret_cast<const unsigned char*>(type), 4);
    put32(out, crc(sum, data, size));
}

// Rows as straight-alpha bytes, R G B (A), read either straight from 0xAARRGGBB words (what
// drawn images are made of, no conversion needed) or from the renderer's own RGBA8888 form.
class Rows {
public:
    // Assigning a QImage shares its pixels, so the word path copies nothing.
    explicit Rows(const QImage& image) {
        const auto f = image.format();
        const bool words = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
                           f == QImage::Format_ARGB32_Premultiplied;
        if (words) {
            image_ = image;
            words_ = true;
            // Premultiplied equals straight alpha only where alpha is 255; otherwise Qt's own
            // conversion decides the straight values, as it does for the renderer.
            opaque_ = f == QImage::Format_RGB32 || allOpaque();
            if (!opaque_ && f == QImage::Format_ARGB32_Premultiplied) {
                image_ = image.convertToFormat(QImage::Format_RGBA8888);
                words_ = false;
            }
        } else {
            // Every other format is converted to RGBA8888, whose bytes are already in R G B A
            // order for pack.
            image_ = image.convertToFormat(QImage::Format_RGBA8888);
            opaque_ = allOpaque();
        }
    }

    bool valid() const { return !image_.isNull(); }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    // Three channels drop alpha, so an opaque image is written as colour type 2 with a quarter
    // fewer bytes.
    int channels() const { return opaque_ ? 3 : 4; }

    void pack(int y, unsigned char* out) const {
        const int w = image_.width();
        if (words_) {
            // The qRed, qGreen and qBlue helpers read the words by value, so the output is R G B
            // order on any byte order.
            const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
            if (opaque_)
                for (int x = 0; x < w; ++x, out += 3) {
                    out[0] = static_cast<unsigned char>(qRed(line[x]));
                    out[1] = static_cast<unsigned char>(qGreen(line[x]));
                    out[2] = static_cast<unsigned char>(qBlue(line[x]));
                }
            else
                for (int x = 0; x < w; ++x, out += 4) {
                    out[0] = static_cast<unsigned char>(qRed(line[x]));
                    out[1] = static_cast<unsigned char>(qGreen(line[x]));
                    out[2] = static_cast<unsigned char>(qBlue(line[x]));
                    out[3] = static_cast<unsigned char>(qAlpha(line[x]));
                }
            return;
        }
        // RGBA8888 is ordered by byte. An opaque row copies the first three of every four bytes,
        // and a translucent row is copied whole.
        const unsigned char* line = image_.constScanLine(y);
        if (opaque_)
            for (int x = 0; x < w; ++x, out += 3, line += 4)
                std::memcpy(out, line, 3);
        else
            std::memcpy(out, line, std::size_t(w) * 4);
    }

private:
    // Scanlines may be padded, so each row is addressed through constScanLine. The check stops at
    // the first row that has a translucent pixel.
    bool allOpaque() const {
        const int w = image_.width(), h = image_.height();
        for (int y = 0; y < h; ++y) {
            const unsigned char* line = image_.constScanLine(y);
            // One AND over the row, which the compiler turns into vector code, not a branch per pixel.
            unsigned all = 255;
            if (words_) {
                const auto* px = reinterpret_cast<const QRgb*>(line);
                for (int x = 0; x < w; ++x)
                    all &= px[x] >> 24;
            } else {
                for (int x = 0; x < w; ++x)
                    all &= line[4 * x + 3];
            }
            if (all != 255)
                return false;
        }
        return true;
    }

    QImage image_;
    bool words_ = false, opaque_ = true;
};

// A zlib stream written into a growing buffer.
class Deflater {
public:
    // Level 1 with Z_RLE only looks for runs of repeated bytes, which the filters produce. A
    // positive window of 15 gives the zlib wrapper that PNG expects. A failed init leaves ok_
    // false, so add refuses and deflateEnd is skipped.
    Deflater() { ok_ = initialised_ = deflateInit2(&z_, 1, Z_DEFLATED, 15, 8, Z_RLE) == Z_OK; }
    ~Deflater() {
        if (initialised_)
            deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Called once per row. Only the call with last set finishes the stream, and after any failure
    // every later call returns false.
    bool add(const unsigned char* data, std::size_t size, bool last) {
        if (!ok_)
            return false;
        z_.next_in = const_cast<unsigned char*>(data);
        z_.avail_in = static_cast<uInt>(size);
        const int flush = last ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            // Keeps at least 16 KiB free, doubling the buffer (64 KiB at first) so that growth is
            // amortised.
            if (out_.size() - used_ < 16384)
                out_.resize(std::max<std::size_t>(out_.size() * 2, 65536));
            z_.next_out = out_.data() + used_;
            z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out_.size() - used_, 1u << 30));
            const uInt before = z_.avail_out;
            const int result = deflate(&z_, flush);
            used_ += before - z_.avail_out;
            if (result == Z_STREAM_END)
                return true;
            // Z_BUF_ERROR only means no progress was possible this pass, which the loop answers by
            // growing the buffer. Any other result marks the stream as failed.
            if (result != Z_OK && result != Z_BUF_ERROR) {
                ok_ = false;
                return false;
            }
            // Without last, the call returns once all input is taken and output space is left, so
            // deflate had nothing more to emit. With last, it loops until Z_STREAM_END.
            if (z_.avail_in == 0 && z_.avail_out > 0 && !last)
                return true;
        }
    }

    const unsigned char* data() const { return out_.data(); }
    std::size_t size() const { return used_; }

private:
    z_stream z_{};
    bool ok_ = false, initialised_ = false;
    std::vector<unsigned char> out_;
    std::size_t used_ = 0;
};

} // namespace

// Returns an empty array for a null image or when compression fails.
QByteArray encodePng(const QImage& image) {
    if (image.isNull())
        return {};
    const Rows rows(image);
    if (!rows.valid())
        return {};
    const int w = rows.width(), h = rows.height(), bpp = rows.channels();
    const std::size_t rowBytes = std::size_t(w) * std::size_t(bpp);

    Deflater z;
    // filtered holds one extra leading byte for the row's filter type.
    std::vector<unsigned char> current(rowBytes), previous(rowBytes), filtered(rowBytes + 1);
    for (int y = 0; y < h; ++y) {
        rows.pack(y, current.data());
        // A row repeating the one above filters Up to all zeros; any other row filters Sub,
        // which zeroes runs of one colour. Both leave deflate little but runs.
        if (y > 0 && current == previous) {
            // Filter type 2 is Up: each byte minus the one above it, all zero here.
            filtered[0] = 2;
            std::fill(filtered.begin() + 1, filtered.end(), 0);
        } else {
            // Filter type 1 is Sub: each byte minus the same channel one pixel to the left, with
            // the first pixel copied as it is. For example, RGB 10 20 30 10 20 30 becomes 1, 10 20
            // 30, 0 0 0.
            filtered[0] = 1;
            const std::size_t lead = std::min(rowBytes, std::size_t(bpp));
            std::copy_n(current.begin(), lead, filtered.begin() + 1);
            for (std::size_t i = lead; i < rowBytes; ++i)
                filtered[1 + i] = static_cast<unsigned char>(current[i] - current[i - bpp]);
        }
        if (!z.add(filtered.data(), filtered.size(), y == h - 1))
            return {};
        // The swap keeps this row as previous for the next comparison, and pack overwrites the
        // other buffer.
        std::swap(current, previous);
    }

    QByteArray out;
    // Reserves room for the signature, IHDR and IEND, plus 12 framing bytes for each extra IDAT
    // chunk.
    out.reserve(qsizetype(z.size() + 64 + 12 * (z.size() / idatChunkBytes)));
    out.append(reinterpret_cast<const char*>(signature), 8);
    unsigned char header[13];
    const auto be = [](unsigned char* p, std::uint32_t v) {
        p[0] = static_cast<unsigned char>(v >> 24);
        p[1] = static_cast<unsigned char>(v >> 16);
        p[2] = static_cast<unsigned char>(v >> 8);
        p[3] = static_cast<unsigned char>(v);
    };
    be(header, static_cast<std::uint32_t>(w));
    be(header + 4, static_cast<std::uint32_t>(h));
    header[8] = 8;                            // bits per sample
    header[9] = bpp == 3 ? 2 : 6;             // truecolour, with alpha when not opaque
    header[10] = header[11] = header[12] = 0; // deflate, adaptive filtering, not interlaced
    chunk(out, "IHDR", header, sizeof header);
    // The single zlib stream is split across consecutive IDAT chunks, which decoders join back
    // together.
    for (std::size_t at = 0; at < z.size(); at += idatChunkBytes)
        chunk(out, "IDAT", z.data() + at, std::min(idatChunkBytes, z.size() - at));
    chunk(out, "IEND", nullptr, 0);
    return out;
}

// True only when the signature is right, IHDR comes first with the image's width and height and at
// most 8 bits per sample, every CRC matches, and IEND ends exactly at the last byte. The other
// chunks' contents are not inspected.
bool isFaithfulPng(const QByteArray& bytes, const QImage& image) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    if (image.isNull() || size < 8 || std::memcmp(p, signature, 8) != 0)
        return false;
    bool first = true;
    // At least 12 bytes must remain for the length, type and CRC. Because at never passes size,
    // the subtraction cannot wrap.
    for (std::size_t at = 8; size - at >= 12;) {
        const std::size_t length = get32(p + at);
        // The length is checked against the bytes left before anything at it is read.
        if (length > 0x7FFFFFFFu || length > size - at - 12)
            return false;
        const unsigned char* type = p + at + 4;
        // The CRC over the type and data is compared with the four bytes that follow them.
        if (crc(0, type, 4 + length) != get32(type + 4 + length))
            return false;
        if (first) {
            // Deeper samples would reach the renderer rounded to 8 bits by Qt, a rounding other
            // decoders need not share.
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13 ||
                get32(type + 4) != std::uint32_t(image.width()) ||
                get32(type + 8) != std::uint32_t(image.height()) || type[12] > 8)
                return false;
            first = false;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            // Any bytes after IEND make the file fail.
            return at + 12 + length == size;
        }
        at += 12 + length;
    }
    // Running out of bytes before an IEND also fails.
    return false;
}

} // namespace arena
