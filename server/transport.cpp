/*
 * Formats the transport's log lines on stderr and turns an IPv4 client seen through a dual-stack
 * IPv6 socket back into plain IPv4.
 */
#include "server/transport.h"

#include <cstdio>

namespace arena::server {

void logLine(std::string_view line) {
    // %.*s prints exactly size() bytes, because a string_view need not end in a nul.
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
}

Peer peerOf(const QHostAddress& address, quint16 port) {
    bool v4 = false;
    // v4 is true for IPv4 and IPv4-mapped IPv6 addresses, so ::ffff:a.b.c.d becomes a.b.c.d; any
    // other IPv6 address stays unchanged.
    const quint32 ipv4 = address.toIPv4Address(&v4);
    return Peer{v4 ? QHostAddress(ipv4) : address, port};
}

std::string peerText(const Peer& peer) {
    return peer.address.toString().toStdString() + ":" + std::to_string(peer.port);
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
