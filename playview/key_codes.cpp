/*
 * Maps a key event to the play view's table code by a linear search of two small tables. A
 * non-zero scan code decides alone: an unknown one gives -1 even when its Qt key would match. Only
 * a scan code of 0 falls back to the Qt key.
 */
#include "playview/key_codes.h"

#include <Qt>
#include <utility>

namespace arena::keycode {

namespace {

// X11 scan code (evdev + 8) → table code.
constexpr std::pair<std::uint32_t, int> kScanCodes[] = {
    {25, W},     {38, A},      {39, S},     {40, D},      {27, R},   {65, Space},
    {9, Escape}, {36, Return}, {113, Left}, {114, Right}, {111, Up}, {116, Down},
};

constexpr std::pair<int, int> kQtKeys[] = {
    {Qt::Key_W, W},       {Qt::Key_A, A},         {Qt::Key_S, S},           {Qt::Key_D, D},
    {Qt::Key_R, R},       {Qt::Key_Space, Space}, {Qt::Key_Escape, Escape}, {Qt::Key_Return, Return},
    {Qt::Key_Left, Left}, {Qt::Key_Right, Right}, {Qt::Key_Up, Up},         {Qt::Key_Down, Down},
};

} // namespace

int fromEvent(std::uint32_t nativeScanCode, int qtKey) {
    if (nativeScanCode != 0) {
        for (auto [scan, code] : kScanCodes)
            if (scan == nativeScanCode)
                return code;
        return -1;
    }
    for (auto [key, code] : kQtKeys)
        if (key == qtKey)
            return code;
    return -1;
}

} // namespace arena::keycode
