#include "hall/sign_image.h"

#include "hall/png_writer.h"

#include <QCache>
#include <QColor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace arena {

namespace {

constexpr qint64 cacheLimit = 67108864; // 64 MiB
constexpr qint64 imageCost = 2097152;   // 1024 × 512 RGBA

struct SignCache {
    std::mutex lock;
    QCache<QString, std::shared_ptr<const QImage>> images{cacheLimit};
    // Every sign still held by someone (a scene's materials), evicted from `images` or not. A
    // large layout shows more distinct signs than the cache keeps; without this, each rebuild
    // would draw them all again while the previous scene still holds identical images.
    std::unordered_map<QString, std::weak_ptr<const QImage>> alive;

    std::shared_ptr<const QImage> find(const QString& key) {
        if (auto* hit = images.object(key))
            return *hit;
        auto it = alive.find(key);
        if (it == alive.end())
            return nullptr;
        auto image = it->second.lock();
        if (image)
            images.insert(key, new std::shared_ptr<const QImage>(image), imageCost);
        return image;
    }

    // Each drawn sign's PNG, encoded on the first export that writes it and kept as long as
    // the sign lives, so later exports of the same scene only copy bytes.
    struct Encoded {
        std::weak_ptr<const QImage> image;
        QByteArray png;
    };
    std::unordered_map<const QImage*, Encoded> encoded;
    std::size_t sweepAt = 64;

    void store(const QString& key, const std::shared_ptr<const QImage>& image) {
        images.insert(key, new std::shared_ptr<const QImage>(image), imageCost);
        // Dead entries are swept whenever the maps have doubled since the last sweep: the kept
        // PNGs are the larger part, and a long session draws many signs.
        if (alive.size() + encoded.size() >= sweepAt) {
            std::erase_if(alive, [](const auto& entry) { return entry.second.expired(); });
            std::erase_if(encoded, [](const auto& entry) { return entry.second.image.expired(); });
            sweepAt = std::max<std::size_t>(64, 2 * (alive.size() + encoded.size()));
        }
        alive[key] = image;
        encoded[image.get()] = {image, {}};
    }

    // The entry of a sign that is still alive, or null (the address may since belong to
    // another image).
    Encoded* drawn(const std::shared_ptr<const QImage>& image) {
        const auto it = encoded.find(image.get());
        return it != encoded.end() && it->second.image.lock() == image ? &it->second : nullptr;
    }
};

SignCache& cache() {
    static SignCache instance;
    return instance;
}

QColor srgb(std::uint32_t c) {
    return QColor::fromRgb((c >> 16) & 255, (c >> 8) & 255, c & 255);
}

QFont font(const QString& family, QFontDatabase::SystemFont fallback, int pixels, QFont::Weight weight) {
    QFont f = QFontDatabase::hasFamily(family) ? QFont(family) : QFontDatabase::systemFont(fallback);
    f.setPixelSize(pixels);
    f.setWeight(weight);
    f.setKerning(true);
    return f;
}

// The layout is given in a y-up canvas (origin lower left); QPainter's y runs down.
constexpr int H = signImageHeight;
QRect rectUp(int x, int y, int w, int h) {
    return {x, H - y - h, w, h};
}
QPointF pointUp(double x, double y) {
    return {x, H - y};
}

// Text whose bounding box has its lower-left corner at (x, y) of the y-up canvas.
void textUp(QPainter& p, const QString& text, const QFont& f, QColor colour, double x, double y) {
    if (text.isEmpty())
        return;
    p.setFont(f);
    p.setPen(colour);
    QFontMetricsF m(f);
    p.drawText(QPointF(x, H - y - m.descent()), text);
}

QImage draw(const QString& title, const QString& subtitle, std::uint32_t accent, bool dark) {
    QImage image(signImageWidth, signImageHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor a = srgb(accent);
    p.fillRect(rectUp(0, 0, 1024, 512), srgb(dark ? 0x172329 : 0xBCB8A8));
    p.fillRect(rectUp(0, 475, 1024, 18), a);
    p.fillRect(rectUp(42, 52, 7, 355), a);
    // Fonts need a GUI application; a headless caller still gets the graphic part.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        textUp(p, title, font("Inter", QFontDatabase::GeneralFont, 118, QFont::ExtraBold),
               srgb(dark ? 0xE0E4D9 : 0x253039), 80, 215);
        textUp(p, subtitle, font("JetBrains Mono", QFontDatabase::FixedFont, 29, QFont::Medium),
               srgb(dark ? 0xA4B8B4 : 0x485355), 84, 143);
    }
    QPen pen(a, 10, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (double x : {794.0, 851.0, 908.0}) {
        QPainterPath chevron(pointUp(x, 80));
        chevron.lineTo(pointUp(x + 33, 106));
        chevron.lineTo(pointUp(x, 132));
        p.drawPath(chevron);
    }
    p.end();
    return image;
}

} // namespace

QString signImageKey(const QString& title, const QString& subtitle, std::uint32_t accent, bool dark) {
    // One-pass substitution, so a '%1' inside a title stays literal.
    return QStringLiteral("%1|%2|%3|%4").arg(title, subtitle, QString::number(accent), dark ? "1" : "0");
}

std::shared_ptr<const QImage> signImage(const QString& title, const QString& subtitle, std::uint32_t accent,
                                        bool dark) {
    auto& c = cache();
    const QString key = signImageKey(title, subtitle, accent, dark);
    {
        std::lock_guard guard(c.lock);
        if (auto hit = c.find(key))
            return hit;
    }
    auto image = std::make_shared<const QImage>(draw(title, subtitle, accent, dark));
    std::lock_guard guard(c.lock);
    // Another thread may have drawn the same sign meanwhile; keep the first so identity holds.
    if (auto hit = c.find(key))
        return hit;
    c.store(key, image);
    return image;
}

QByteArray signImagePng(const std::shared_ptr<const QImage>& image) {
    if (!image)
        return {};
    auto& c = cache();
    {
        std::lock_guard guard(c.lock);
        const auto* entry = c.drawn(image);
        if (!entry || !entry->png.isEmpty())
            return entry ? entry->png : QByteArray();
    }
    // Encoded outside the lock: two exports racing on one sign at worst both encode it.
    QByteArray png = encodePng(*image);
    std::lock_guard guard(c.lock);
    auto* entry = c.drawn(image);
    if (!entry)
        return png;
    if (entry->png.isEmpty())
        entry->png = std::move(png);
    return entry->png;
}

} // namespace arena
