#pragma once

#include <filesystem>

namespace arena {

// The folder holding materials/ and build_arena.py: $ARENA_RESOURCES when set, else
// ../share/orvex-ruvir beside the installed executable, else the source tree's resources/.
// The variable is read on every call, so a test may point it elsewhere.
std::filesystem::path resourceDir();

} // namespace arena
