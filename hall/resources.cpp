/*
 * Picks the resource folder: ARENA_RESOURCES when set and non-empty, read on every call, otherwise
 * a path worked out once per process, either share/orvex-ruvir beside the executable's folder or
 * the compiled-in source resources.
 */
#include "hall/resources.h"

#include <cstdlib>
#include <system_error>

namespace arena {

namespace {

std::filesystem::path besideExecutable() {
    std::error_code ec;
    // Where /proc/self/exe cannot be read, the error leads to the source tree.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto installed = exe.parent_path() / ".." / "share" / "orvex-ruvir";
        if (std::filesystem::is_directory(installed, ec))
            return installed.lexically_normal();
    }
    return ARENA_RESOURCE_SOURCE_DIR;
}

} // namespace

std::filesystem::path resourceDir() {
    if (const char* env = std::getenv("ARENA_RESOURCES"); env && *env)
        return env;
    // Where the executable lives does not change while it runs.
    static const std::filesystem::path fallback = besideExecutable();
    return fallback;
}

} // namespace arena
