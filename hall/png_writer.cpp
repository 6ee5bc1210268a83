#include "hall/png_writer.h"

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

void put32(QByteArray& out, std::uint32_t v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

std::uint32_t get32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// zlib's crc32 takes a uInt length: feed large buffers in pieces.
std::uint32_t crc(std::uint32_t sum, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        sum = static_cast<std::uint32_t>(crc32(sum, data, n));
        data += n;
        size -= n;
    }
    return sum;
}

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
            image_ = image.convertToFormat(QImage::Format_RGBA8888);
            opaque_ = allOpaque();
        }
    }

    bool valid() const { return !image_.isNull(); }
    // Whether row y has the same pixels as the row above; both layouts hold 4 bytes a pixel.
    bool repeats(int y) const {
        return y > 0 && std::memcmp(image_.constScanLine(y), image_.constScanLine(y - 1),
                                    std::size_t(image_.width()) * 4) == 0;
    }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    int channels() const { return opaque_ ? 3 : 4; }

    void pack(int y, unsigned char* out) const {
        const int w = image_.width();
        if (words_) {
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
        const unsigned char* line = image_.constScanLine(y);
        if (opaque_)
            for (int x = 0; x < w; ++x, out += 3, line += 4)
                std::memcpy(out, line, 3);
        else
            std::memcpy(out, line, std::size_t(w) * 4);
    }

private:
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

struct Code {
    std::uint32_t bits = 0;
    int length = 0;
};

// Huffman codes go out most significant bit first into a stream filled from the least.
constexpr std::uint32_t reversed(std::uint32_t code, int length) {
    std::uint32_t out = 0;
    for (int i = 0; i < length; ++i)
        out |= ((code >> i) & 1) << (length - 1 - i);
    return out;
}

// Deflate's fixed codes for every literal and for every match of distance 1.
struct FixedCodes {
    Code literal[256];
    Code match[259]; // length 3 … 258: length code, its extra bits, then distance code 0
    constexpr FixedCodes()
        : literal()
        , match() {
        for (std::uint32_t v = 0; v < 256; ++v)
            literal[v] = v < 144 ? Code{reversed(0x30 + v, 8), 8} : Code{reversed(0x190 + v - 144, 9), 9};
        constexpr int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        constexpr int extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (int k = 0; k < 29; ++k) {
            const std::uint32_t symbol = 257 + std::uint32_t(k);
            const Code code =
                symbol < 280 ? Code{reversed(symbol - 256, 7), 7} : Code{reversed(0xC0 + symbol - 280, 8), 8};
            const int last = k == 28 ? 258 : base[k + 1] - 1;
            for (int length = base[k]; length <= last; ++length)
                match[length] = {code.bits | std::uint32_t(length - base[k]) << code.length,
                                 code.length + extra[k] + 5};
        }
    }
};
constexpr FixedCodes fixedCodes{};

// A zlib stream of one deflate block with the fixed Huffman codes, whose only matches repeat
// the previous byte (distance 1). Filtered rows of drawn images are long runs of zeros with
// anti-aliased edges between them, which this packs at a few bits per run and nine at worst per
// byte, without zlib's search and tree building. A row of zeros costs a handful of codes and
// no pass over its bytes at all.
class RunDeflater {
public:
    RunDeflater() {
        out_ = {0x78, 0x01}; // deflate with a 32 KiB window, no dictionary; header check by 31
        bits(3, 3);          // the final block, fixed codes
    }

    void add(const unsigned char* data, std::size_t n) {
        sum(data, n);
        std::size_t i = 0;
        while (i < n) {
            const unsigned char b = data[i];
            if (b != previous_) {
                literal(b);
                previous_ = b;
                ++i;
                continue;
            }
            const std::size_t j = runEnd(data, i + 1, n, b);
            repeat(j - i);
            i = j;
        }
    }

    void addZeros(std::size_t n) {
        if (n == 0)
            return;
        // Adler-32 over n zeros: the byte sum stays, the sum of sums grows by n times it.
        const std::uint64_t s1 = adler_ & 0xFFFF, s2 = adler_ >> 16;
        adler_ = static_cast<std::uint32_t>(((s2 + (n % 65521) * s1) % 65521) << 16 | s1);
        if (previous_ != 0) {
            literal(0);
            previous_ = 0;
            --n;
        }
        repeat(n);
    }

    std::vector<unsigned char> finish() {
        bits(0, 7); // end of block
        while (filled_ > 0) {
            out_.push_back(static_cast<unsigned char>(buffer_));
            buffer_ >>= 8;
            filled_ = filled_ > 8 ? filled_ - 8 : 0;
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            out_.push_back(static_cast<unsigned char>(adler_ >> shift));
        return std::move(out_);
    }

private:
    void bits(std::uint32_t value, int count) {
        buffer_ |= std::uint64_t(value) << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            const auto word = static_cast<std::uint32_t>(buffer_);
            const unsigned char bytes[4] = {
                static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
            out_.insert(out_.end(), bytes, bytes + 4);
            buffer_ >>= 32;
            filled_ -= 32;
        }
    }

    // Adler-32, a block at a time: within a block the sum of sums is n times the byte sum
    // before it plus each byte weighted by how many sums it enters, two sums the compiler
    // vectorises. 5552 bytes is the longest block whose weighted sum fits 32 bits.
    void sum(const unsigned char* data, std::size_t n) {
        std::uint64_t s1 = adler_ & 0xFFFF, s2 = adler_ >> 16;
        while (n > 0) {
            const std::uint32_t block = static_cast<std::uint32_t>(std::min<std::size_t>(n, 5552));
            std::uint32_t plain = 0, weighted = 0;
            for (std::uint32_t i = 0; i < block; ++i) {
                plain += data[i];
                weighted += (block - i) * std::uint32_t(data[i]);
            }
            s2 = (s2 + block * s1 + weighted) % 65521;
            s1 = (s1 + plain) % 65521;
            data += block;
            n -= block;
        }
        adler_ = static_cast<std::uint32_t>(s2 << 16 | s1);
    }

    // The end of the run of b that starts at i, eight bytes at a time.
    static std::size_t runEnd(const unsigned char* data, std::size_t i, std::size_t n, unsigned char b) {
        const std::uint64_t all = 0x0101010101010101u * b;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            if (word != all)
                break;
        }
        while (i < n && data[i] == b)
            ++i;
        return i;
    }

    void literal(unsigned char b) { bits(fixedCodes.literal[b].bits, fixedCodes.literal[b].length); }

    // n more copies of the previous byte.
    void repeat(std::size_t n) {
        for (; n >= 3; n -= std::min<std::size_t>(n, 258)) {
            const Code& m = fixedCodes.match[std::min<std::size_t>(n, 258)];
            bits(m.bits, m.length);
        }
        for (; n > 0; --n)
            literal(static_cast<unsigned char>(previous_));
    }

    std::vector<unsigned char> out_;
    std::uint64_t buffer_ = 0;
    int filled_ = 0;
    int previous_ = -1; // the last byte of the stream; none yet
    std::uint32_t adler_ = 1;
};

} // namespace

QByteArray encodePng(const QImage& image) {
    if (image.isNull())
        return {};
    const Rows rows(image);
    if (!rows.valid())
        return {};
    const int w = rows.width(), h = rows.height(), bpp = rows.channels();
    const std::size_t rowBytes = std::size_t(w) * std::size_t(bpp);

    RunDeflater z;
    std::vector<unsigned char> current(rowBytes), filtered(rowBytes + 1);
    for (int y = 0; y < h; ++y) {
        // A row repeating the one above filters Up to all zeros; any other row filters Sub,
        // which zeroes runs of one colour. Both leave little but runs.
        if (rows.repeats(y)) {
            const unsigned char up = 2;
            z.add(&up, 1);
            z.addZeros(rowBytes);
            continue;
        }
        rows.pack(y, current.data());
        filtered[0] = 1;
        const std::size_t lead = std::min(rowBytes, std::size_t(bpp));
        std::copy_n(current.begin(), lead, filtered.begin() + 1);
        for (std::size_t i = lead; i < rowBytes; ++i)
            filtered[1 + i] = static_cast<unsigned char>(current[i] - current[i - bpp]);
        z.add(filtered.data(), filtered.size());
    }
    const std::vector<unsigned char> compressed = z.finish();

    QByteArray out;
    out.reserve(qsizetype(compressed.size() + 64 + 12 * (compressed.size() / idatChunkBytes)));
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
    for (std::size_t at = 0; at < compressed.size(); at += idatChunkBytes)
        chunk(out, "IDAT", compressed.data() + at, std::min(idatChunkBytes, compressed.size() - at));
    chunk(out, "IEND", nullptr, 0);
    return out;
}

bool isFaithfulPng(const QByteArray& bytes, const QImage& image) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    if (image.isNull() || size < 8 || std::memcmp(p, signature, 8) != 0)
        return false;
    bool first = true;
    for (std::size_t at = 8; size - at >= 12;) {
        const std::size_t length = get32(p + at);
        if (length > 0x7FFFFFFFu || length > size - at - 12)
            return false;
        const unsigned char* type = p + at + 4;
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
            return at + 12 + length == size;
        }
        at += 12 + length;
    }
    return false;
}

} // namespace arena
