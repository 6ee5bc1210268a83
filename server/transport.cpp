#include "server/transport.h"

#include <cstdio>

namespace arena::server {

void logLine(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
}

void logRefused(std::string_view peer, std::string_view why) {
    logLine("connection from " + std::string(peer) + " refused: " + std::string(why));
}

std::string closeDescription(int code, std::string_view reason) {
    std::string text = "close code " + std::to_string(code);
    if (!reason.empty())
        text.append(" ").append(reason);
    return text;
}

} // namespace arena::server
