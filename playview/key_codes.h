#pragma once

// The play view's key table numbers keys by their position on a US keyboard (A 0, S 1, D 2,
// W 13, …), so that `keys[128]` means the same key whatever the layout. Physical keys arrive here as
// X11 scan codes (evdev code + 8); without one, Qt's logical key stands in.

#include <cstdint>

namespace arena::keycode {

inline constexpr int A = 0;
inline constexpr int S = 1;
inline constexpr int D = 2;
inline constexpr int W = 13;
inline constexpr int R = 15;
inline constexpr int Return = 36;
inline constexpr int Space = 49;
inline constexpr int Escape = 53;
inline constexpr int Left = 123;
inline constexpr int Right = 124;
inline constexpr int Down = 125;
inline constexpr int Up = 126;

// The table's code for a key event, or −1 for a key the play view has no use for.
int fromEvent(std::uint32_t nativeScanCode, int qtKey);

} // namespace arena::keycode
