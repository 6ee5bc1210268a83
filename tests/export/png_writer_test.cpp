// The export's PNGs: our own encoder read back by Qt's decoder, the check that lets a loaded map
// go out as its file, and which bytes each kind of image ends up as.

#include "export_fixture.h"
#include "hall/materials.h"
#include "hall/png_writer.h"
#include "hall/sign_image.h"
#include "hall/texture.h"

#include <QBuffer>
#include <QImageWriter>
#include <cstdlib>
#include <fstream>
#include <random>

namespace arena {
namespace {

using test::ExportTest;

QImage decoded(const QByteArray& png) {
    return QImage::fromData(png, "png");
}

// What the renderer uploads, and so what a PNG of the image must hold.
QImage sampled(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// Noise with flat runs and repeated rows, so every filter and run path is taken.
QImage randomImage(std::mt19937& random, int w, int h, QImage::Format format, bool opaque) {
    QImage image(w, h, QImage::Format_ARGB32);
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 3);
    for (int y = 0; y < h; ++y) {
        if (y > 0 && pick(random) == 0) {
            std::memcpy(image.scanLine(y), image.constScanLine(y - 1), std::size_t(image.bytesPerLine()));
            continue;
        }
        QRgb run = 0;
        for (int x = 0; x < w; ++x) {
            if (x == 0 || pick(random) != 0)
                run = qRgba(byte(random), byte(random), byte(random), opaque ? 255 : byte(random));
            image.setPixel(x, y, run);
        }
    }
    return image.convertToFormat(format);
}

TEST(PngWriter, DecodesToThePixelsTheRendererSamples) {
    struct Case {
        QImage::Format format;
        bool opaque;
    };
    const Case cases[] = {
        {QImage::Format_ARGB32_Premultiplied, true},
        {QImage::Format_ARGB32_Premultiplied, false},
        {QImage::Format_ARGB32, false},
        {QImage::Format_ARGB32, true},
        {QImage::Format_RGB32, true},
        {QImage::Format_RGB888, true},
        {QImage::Format_Grayscale8, true},
        {QImage::Format_RGBA64, false},
        {QImage::Format_RGBA8888, false},
    };
    // 2500 pixels make rows longer than the 5552 bytes the checksum sums at a time.
    const QSize sizes[] = {{1, 1}, {2, 1}, {1, 7}, {3, 5}, {257, 3}, {64, 64}, {2500, 2}};
    std::mt19937 random(20260910);
    for (const Case& c : cases)
        for (const QSize size : sizes)
            for (int round = 0; round < 3; ++round) {
                const QImage image = randomImage(random, size.width(), size.height(), c.format, c.opaque);
                const QByteArray png = encodePng(image);
                const QImage back = decoded(png);
                SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << size.width() << "×"
                                                << size.height() << ", round " << round);
                ASSERT_FALSE(back.isNull());
                EXPECT_EQ(sampled(back), sampled(image));
                // Alpha only where some pixel needs it.
                const bool opaque = c.opaque || c.format == QImage::Format_Grayscale8;
                EXPECT_EQ(back.hasAlphaChannel(), !opaque);
                EXPECT_TRUE(isFaithfulPng(png, image));
            }
}

// Flat rows of every width up to a few matches long, with one odd pixel at each end in turn:
// each run length, and a run ending at the row's end or just before it, goes through.
TEST(PngWriter, RunsOfEveryLengthSurvive) {
    for (int w = 1; w <= 200; ++w)
        for (int odd : {-1, 0, w - 1, w / 2}) {
            QImage image(w, 3, QImage::Format_ARGB32);
            image.fill(qRgba(0, 0, 0, w % 2 ? 255 : 128));
            if (odd >= 0)
                image.setPixel(odd, 1, qRgba(1, 2, 3, 255));
            const QImage back = decoded(encodePng(image));
            ASSERT_EQ(sampled(back), sampled(image)) << "width " << w << ", odd pixel at " << odd;
        }
}

TEST(PngWriter, ASignComesOutAsItWasDrawnAndSmall) {
    test::ensureGuiApp();
    const auto sign = signImage("ALPHA", "01 / DEPLOYMENT ZONE", 0xDE7055, true);
    const QByteArray png = encodePng(*sign);
    EXPECT_EQ(sampled(decoded(png)), sampled(*sign));
    EXPECT_LT(png.size(), 128 * 1024);
    EXPECT_TRUE(encodePng(QImage()).isEmpty());
}

QByteArray written(const QImage& image, const char* format = "png") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// Only a PNG every decoder reads alike may stand in for the pixels Qt decoded from it.
TEST(PngWriter, OnlyAWholeEightBitPngOfTheImageIsFaithful) {
    std::mt19937 random(7);
    const QImage image = randomImage(random, 9, 4, QImage::Format_ARGB32, false);
    const QByteArray good = written(image);
    ASSERT_TRUE(isFaithfulPng(good, QImage::fromData(good)));

    auto flipped = [&](qsizetype at) {
        QByteArray b = good;
        b[at] = char(b[at] ^ 1);
        return b;
    };
    const QByteArray deep = written(randomImage(random, 9, 4, QImage::Format_RGBA64, false));
    const struct {
        const char* what;
        QByteArray bytes;
        QImage image;
    } cases[] = {
        {"trailing bytes", good + "x", image},
        {"a damaged IHDR", flipped(20), image},
        {"a damaged CRC", flipped(good.size() - 1), image},
        {"cut short", good.left(good.size() - 12), image},
        {"only the signature", good.left(8), image},
        {"another image's size", good, image.copy(0, 0, 8, 4)},
        {"16 bits per sample", deep, QImage::fromData(deep)},
        {"a BMP", written(image, "bmp"), image},
        {"nothing", QByteArray(), image},
        {"a null image", good, QImage()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(isFaithfulPng(c.bytes, c.image)) << c.what;
}

std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Maps from PNG files go out as the files themselves; maps from other files, and 16-bit ones,
// as encoded pixels; signs as their kept encoding, the same on every export.
TEST_F(ExportTest, EachKindOfImageGoesOutAsItsOwnBytes) {
    const auto resources = base / "resources";
    std::filesystem::create_directories(resources / "materials");
    std::mt19937 random(11);
    QImage map = randomImage(random, 16, 8, QImage::Format_RGB32, true);
    map.setText("Comment", "kept"); // a re-encoded copy would lose it
    const auto file = [&](const char* name) { return resources / "materials" / name; };
    ASSERT_TRUE(map.save(QString::fromStdString(file("probe_export_kept_basecolor.png").string()), "png"));
    const QImage other = randomImage(random, 5, 3, QImage::Format_ARGB32, false);
    ASSERT_TRUE(other.save(QString::fromStdString(file("probe_export_bmp_basecolor.png").string()), "bmp"));
    const QImage deep = randomImage(random, 6, 6, QImage::Format_RGBA64, false);
    ASSERT_TRUE(deep.save(QString::fromStdString(file("probe_export_deep_basecolor.png").string()), "png"));

    setenv("ARENA_RESOURCES", resources.c_str(), 1);
    std::vector<MaterialPtr> materials;
    for (const char* name : {"probe_export_kept", "probe_export_bmp", "probe_export_deep"})
        materials.push_back(OAMaterial(name, 0, 0, 0.5));
    unsetenv("ARENA_RESOURCES");
    const auto sign = signImage("BRAVO", "02 / PNG", 0x499EC2, false);
    auto decal = Material::create();
    decal->diffuse.setImage(sign);
    materials.push_back(decal);
    for (const auto& m : materials) {
        ASSERT_TRUE(m->diffuse.isImage());
        auto g =
            Geometry::create({GeometrySource::fromVec3(Semantic::Vertex, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})},
                             {GeometryElement::fromIndices(PrimitiveType::Triangles, {0, 1, 2})});
        g->setMaterial(m);
        add(g);
    }
    exported();

    const auto out = [&](int k) { return folder / "textures" / (std::to_string(k) + ".png"); };
    EXPECT_EQ(bytesOf(out(0)), bytesOf(file("probe_export_kept_basecolor.png")));
    const QByteArray kept = textureFile(materials[0]->diffuse.image().get());
    EXPECT_EQ(std::string(kept.constData(), std::size_t(kept.size())), bytesOf(out(0)));
    EXPECT_TRUE(textureFile(materials[1]->diffuse.image().get()).isEmpty());
    EXPECT_TRUE(textureFile(sign.get()).isEmpty());
    for (int k : {1, 2}) {
        const QImage back(QString::fromStdString(out(k).string()));
        EXPECT_EQ(sampled(back), sampled(*materials[std::size_t(k)]->diffuse.image())) << k;
    }
    EXPECT_NE(bytesOf(out(2)), bytesOf(file("probe_export_deep_basecolor.png")));

    const std::string signFile = bytesOf(out(3));
    const QByteArray signPng = signImagePng(sign);
    EXPECT_EQ(std::string(signPng.constData(), std::size_t(signPng.size())), signFile);
    EXPECT_EQ(sampled(decoded(signPng)), sampled(*sign));
    EXPECT_TRUE(signImagePng(std::make_shared<const QImage>(sign->copy())).isEmpty());
    exported();
    EXPECT_EQ(bytesOf(out(3)), signFile);
}

} // namespace
} // namespace arena
