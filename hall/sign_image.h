#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>

namespace arena {

inline constexpr int signImageWidth = 1024;
inline constexpr int signImageHeight = 512;

// A wall sign: background, accent band and bar, title, subtitle and three chevrons, drawn in
// Inter and JetBrains Mono (or the closest fonts present). Images live in a process-wide
// evicting cache of 64 MiB at 2 MiB each, keyed by all four arguments, so an identical request
// returns the same image object while it stays cached, or while anything else still holds it. Text needs a
// QGuiApplication; without one the sign is drawn without its text rather than crashing.
std::shared_ptr<const QImage> signImage(const QString& title, const QString& subtitle, std::uint32_t accent,
                                        bool dark);

// A sign's PNG (encodePng), encoded on the first request and kept while the sign lives, so a
// scene exported again copies bytes instead of encoding. Empty for any image that is not a
// sign from signImage().
QByteArray signImagePng(const std::shared_ptr<const QImage>& image);

// The cache key, "title|subtitle|accent|dark".
QString signImageKey(const QString& title, const QString& subtitle, std::uint32_t accent, bool dark);

} // namespace arena
