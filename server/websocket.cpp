/*
 * Implements the server side of the WebSocket handshake and framing over plain byte buffers.
 * readHandshake scans a request head for the GET line, the served path and the upgrade headers. It
 * returns a 101 answer carrying the accept hash, an HTTP refusal, or the incomplete default when
 * more bytes are needed. FrameReader::next then parses frames one at a time from the bytes after
 * Handshake::consumed, unmasking them in place and joining fragments in message_. It stops reading
 * for good after a protocol fault or a close frame. writeHeader, frame, closeFrame and maskedFrame
 * build outgoing frames, each marked final.
 */
#include "server/websocket.h"

#include "rooms/protocol.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <cstring>

namespace arena::server::ws {
namespace {

// Fixed GUID that the WebSocket protocol appends to the client's key before hashing; acceptKey
// depends on it, and any other value yields an accept value clients reject.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// ASCII-only case folding: bytes outside A to Z, including those above 0x7F, pass through
// unchanged, so the result does not depend on locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Header names and tokens compare case-insensitively; strings of different lengths fail before any
// byte is compared.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Strips only spaces and tabs, the whitespace HTTP allows around a header value; an all-blank
// value becomes empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// True when a comma-separated header value lists the token (case-insensitive).
bool hasToken(std::string_view value, std::string_view token) {
    // Walks the list piece by piece. For "keep-alive, Upgrade" the piece "keep-alive" fails, the
    // prefix through the comma is dropped, and " Upgrade" trims to a match. An empty value never
    // enters the loop and yields false.
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (equalNoCase(trim(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// Sixteen bytes in base64: 22 characters of the alphabet and "==".
bool isKey(std::string_view key) {
    // Only the shape is checked: length 24, the two padding characters, and the alphabet of the
    // first 22. The key is never decoded.
    if (key.size() != 24 || key.substr(22) != "==")
        return false;
    return std::all_of(key.begin(), key.begin() + 22, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/';
    });
}

// Builds a refusal whose response closes the connection with an empty body. extra, when given,
// must be whole header lines ending in CRLF, because it is spliced in before Connection.
Handshake refused(std::string_view status, std::string_view error, std::string_view extra = {}) {
    Handshake h;
    h.status = Handshake::Status::refused;
    h.error = error;
    h.response = "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(extra) +
                 "Connection: close\r\nContent-Length: 0\r\n\r\n";
    return h;
}

// A client's bytes as they may go into a log line: short, and without control characters.
std::string printable(std::string_view text) {
    constexpr std::size_t kMax = 80;
    std::string out;
    // Bytes below 0x20 and DEL become '?'. At most 80 bytes are kept, with "..." added when more
    // were sent, so a 200-byte path logs as 80 characters plus the ellipsis.
    for (const char c : text.substr(0, kMax))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    if (text.size() > kMax)
        out += "...";
    return out;
}

// Close codes a peer may send: 1000 to 1003, 1007 to 1014, and 3000 to 4999. Anything else,
// including 1005 and 1006, makes next fail with a protocol error.
bool validCloseCode(int code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

} // namespace

// Appends the GUID to the key, hashes the result with SHA-1 and base64-encodes the 20-byte digest,
// which gives the 28-character Sec-WebSocket-Accept value.
std::string acceptKey(std::string_view key) {
    QByteArray text(key.data(), qsizetype(key.size()));
    text.append(kGuid.data(), qsizetype(kGuid.size()));
    return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toBase64().toStdString();
}

Handshake readHandshake(std::string_view bytes, std::string_view served) {
    // Anything that cannot become a GET (a TLS hello on the plain port, say) is refused at once
    // instead of after the time-out.
    constexpr std::string_view get = "GET ";
    // Compares only as many bytes as have arrived. A buffer holding just "GE" passes here and
    // later waits for more, while "POST" fails on its first byte.
    if (!std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), get.size())),
                    get.begin()))
        return refused("400 Bad Request", "not an HTTP GET request");
    // The head ends at the first blank line. It is refused with 431 in two cases: the terminator
    // is found but the head is over 8 KiB including it, or no terminator has appeared after 8 KiB.
    // Any other missing terminator returns the default Handshake, status incomplete, so the caller
    // retries with more bytes.
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 > kMaxHandshakeBytes) {
        if (bytes.size() >= kMaxHandshakeBytes)
            return refused("431 Request Header Fields Too Large", "request head too long");
        return {};
    }
    // Keeps the last header's CRLF so that every header line, the last included, ends in CRLF for
    // the loop below. The request line is split off first.
    std::string_view head = bytes.substr(0, end + 2);
    const auto lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);

    // The target runs from after "GET " to the next space. It must not be empty and must be
    // followed by exactly "HTTP/1.1"; "GET  HTTP/1.1" fails because its space sits at offset 4.
    const auto targetEnd = requestLine.find(' ', get.size());
    if (targetEnd == std::string_view::npos || targetEnd == get.size() ||
        requestLine.substr(targetEnd + 1) != "HTTP/1.1")
        return refused("400 Bad Request", "malformed request line");
    const std::string_view target = requestLine.substr(get.size(), targetEnd - get.size());
    // The query is dropped before matching, so "/play?room=3" matches a served "/play". The rest
    // of the path must match byte for byte.
    const std::string_view path = target.substr(0, target.find('?'));
    // Before the headers are judged: a browser or a scanner asking for another page learns that
    // there is none, rather than that its request was no upgrade.
    if (path != served)
        return refused("404 Not Found", "nothing served at " + printable(path));

    // A repeated header keeps its last value, except the key. Its occurrences are counted so that
    // a request with two keys is refused.
    std::string_view host, upgrade, connection, key, version;
    int keys = 0;
    while (!head.empty()) {
        const auto next = head.find("\r\n");
        const std::string_view line = head.substr(0, next);
        head.remove_prefix(next + 2);
        const auto colon = line.find(':');
        // A line without a colon, or with an empty name, refuses the whole request rather than
        // being skipped.
        if (colon == std::string_view::npos || colon == 0)
            return refused("400 Bad Request", "malformed header line");
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        if (equalNoCase(name, "host"))
            host = value;
        else if (equalNoCase(name, "upgrade"))
            upgrade = value;
        else if (equalNoCase(name, "connection"))
            connection = value;
        else if (equalNoCase(name, "sec-websocket-key"))
            key = value, ++keys;
        else if (equalNoCase(name, "sec-websocket-version"))
            version = value;
    }
    // Host must be present and non-empty. Upgrade and Connection must each list the needed token,
    // in any case and possibly among other tokens.
    if (host.empty() || !hasToken(upgrade, "websocket") || !hasToken(connection, "upgrade"))
        return refused("400 Bad Request", "not a WebSocket upgrade");
    // Any version other than 13 gets 426, with the supported version added as a header.
    if (version != "13")
        return refused("426 Upgrade Required", "unsupported WebSocket version",
                       "Sec-WebSocket-Version: 13\r\n");
    if (keys != 1 || !isKey(key))
        return refused("400 Bad Request", "invalid Sec-WebSocket-Key");

    Handshake h;
    h.status = Handshake::Status::accepted;
    // consumed counts the blank line too, so the caller starts reading frames at the first byte
    // after the head.
    h.consumed = end + 4;
    h.path = path;
    h.response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " +
                 acceptKey(key) + "\r\n\r\n";
    return h;
}

// Marks the reader done and frees the fragment buffer, because no later call reads from it.
FrameEvent FrameReader::fail(int code, std::string_view reason) {
    failed_ = true;
    message_.clear();
    message_.shrink_to_fit();
    FrameEvent e;
    e.kind = FrameEvent::Kind::fail;
    e.code = code;
    e.reason = reason;
    return e;
}

// Parses one frame from the front of data. The checks on the first two bytes run before the rest
// has arrived, so a bad frame fails as soon as it starts. A return of none with consumed 0 leaves
// data untouched, so the same bytes can be offered again with more appended. Once consumed is
// non-zero, the payload has been unmasked in place, and those bytes must be dropped before the
// next call.
FrameEvent FrameReader::next(char* data, std::size_t size, std::size_t& consumed) {
    consumed = 0;
    if (failed_ || size < 2)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const bool fin = bytes[0] & 0x80;
    const auto op = Opcode(bytes[0] & 0x0F);
    const bool masked = bytes[1] & 0x80;
    const std::uint64_t length7 = bytes[1] & 0x7F;
    if (bytes[0] & 0x70)
        return fail(closeCode::protocolError, "reserved bits set");
    if (masked != masked_)
        return fail(closeCode::protocolError, masked_ ? "unmasked client frame" : "masked server frame");
    // Opcodes 8 to 15 are control frames. The switch below rejects the unused ones, such as 3 or
    // 11.
    const bool control = (bytes[0] & 0x08) != 0;
    switch (op) {
    case Opcode::continuation:
    case Opcode::text:
    case Opcode::binary:
    case Opcode::close:
    case Opcode::ping:
    case Opcode::pong:
        break;
    default:
        return fail(closeCode::protocolError, "unknown opcode");
    }
    // Control frames must be final and carry at most 125 bytes, the most the 7-bit length can hold
    // without extension.
    if (control && (!fin || length7 > 125))
        return fail(closeCode::protocolError, "fragmented or oversized control frame");
    // A continuation needs an open fragmented message, and a new text or binary frame needs none.
    // Control frames may arrive between fragments without changing either state.
    if (!control && op == Opcode::continuation && !fragmented_)
        return fail(closeCode::protocolError, "continuation frame without a message");
    if (!control && op != Opcode::continuation && fragmented_)
        return fail(closeCode::protocolError, "new message before the last one ended");

    // A 7-bit length of 126 means a 2-byte length follows; 127 means an 8-byte one. Both are
    // big-endian: 126 followed by 0x01 0x00 gives 256.
    std::size_t header = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0);
    if (size < header)
        return {};
    std::uint64_t length = length7;
    if (length7 >= 126) {
        length = 0;
        for (std::size_t i = 2; i < header; ++i)
            length = (length << 8) | bytes[i];
        // A 64-bit length with its top bit set is refused.
        if (length >> 63)
            return fail(closeCode::protocolError, "invalid frame length");
    }
    // Judged on the declared length, so a client cannot make the server wait for, or buffer, more.
    const std::uint64_t total = length + (op == Opcode::continuation ? message_.size() : 0);
    // For a continuation, the bytes already buffered count too. With maxMessage 1000 and 600
    // buffered, a 500-byte continuation fails at once with tooBig. Control frames are exempt,
    // since they are capped at 125 bytes.
    if (!control && total > maxMessage_)
        return fail(closeCode::tooBig, "message too big");
    unsigned char mask[4] = {};
    if (masked) {
        // Waiting for the mask key also leaves data untouched, so the frame can be parsed again
        // from the start.
        if (size < header + 4)
            return {};
        std::memcpy(mask, bytes + header, 4);
        header += 4;
    }
    // Written as a subtraction so that a huge declared length cannot overflow header plus length.
    // size is at least header at this point.
    if (size - header < length)
        return {};
    char* payload = data + header;
    // XOR with key byte i mod 4 undoes the client's masking; bytes 0, 4 and 8 all use mask[0].
    if (masked)
        for (std::size_t i = 0; i < length; ++i)
            payload[i] = char(static_cast<unsigned char>(payload[i]) ^ mask[i & 3]);
    consumed = header + std::size_t(length);
    const std::string_view body(payload, std::size_t(length));

    FrameEvent e;
    if (control) {
        // Ping and pong payloads are handed to the caller unchanged, to answer or ignore.
        if (op == Opcode::ping || op == Opcode::pong) {
            e.kind = op == Opcode::ping ? FrameEvent::Kind::ping : FrameEvent::Kind::pong;
            e.payload = body;
            return e;
        }
        e.kind = FrameEvent::Kind::close;
        // An empty close payload reports normal. A one-byte payload cannot hold a code and is a
        // protocol error.
        e.code = closeCode::normal;
        if (body.size() == 1)
            return fail(closeCode::protocolError, "close frame with a one-byte payload");
        if (body.size() >= 2) {
            // The code is big-endian: bytes 0x03 0xE8 give 1000.
            e.code = (static_cast<unsigned char>(body[0]) << 8) | static_cast<unsigned char>(body[1]);
            if (!validCloseCode(e.code))
                return fail(closeCode::protocolError, "invalid close code");
            e.payload = body.substr(2);
            if (!isValidUtf8(e.payload))
                return fail(closeCode::invalidData, "close reason is not UTF-8");
        }
        failed_ = true; // nothing may follow a close frame
        return e;
    }

    std::string_view message = body;
    // Only a message's first frame sets its type; continuations inherit it.
    if (op != Opcode::continuation)
        binary_ = op == Opcode::binary;
    // A frame that is not final, or that continues a message, goes through message_. A single
    // final frame skips the buffer, and its payload stays a view into data.
    if (!fin || fragmented_) {
        if (op != Opcode::continuation)
            message_.clear();
        message_.append(body);
        fragmented_ = !fin;
        if (!fin)
            return e; // consumed, nothing to report yet
        // On the final fragment the whole buffer is the message. message_ is only cleared when the
        // next message's first frame arrives, so the view stays valid until the next call.
        message = message_;
    }
    // UTF-8 is checked on the assembled message, not per fragment, because a character may
    // straddle a fragment boundary.
    if (!binary_ && !isValidUtf8(message))
        return fail(closeCode::invalidData, "text message is not UTF-8");
    e.kind = FrameEvent::Kind::message;
    e.binary = binary_;
    e.payload = message;
    return e;
}

// Sets FIN on every frame. A length below 126 fits in the second byte; up to 65535 takes 2 more
// bytes after 126; anything larger takes 8 bytes after 127, all big-endian. With a mask the header
// reaches 2 + 8 + 4 = 14 bytes, which is kMaxHeaderBytes. The mask is copied in the uint32's
// memory order.
std::size_t writeHeader(unsigned char* out, Opcode op, std::uint64_t length, const std::uint32_t* mask) {
    std::size_t n = 0;
    out[n++] = static_cast<unsigned char>(0x80 | int(op));
    const unsigned char maskBit = mask ? 0x80 : 0;
    if (length < 126) {
        out[n++] = static_cast<unsigned char>(maskBit | length);
    } else if (length <= 0xFFFF) {
        out[n++] = maskBit | 126;
        out[n++] = static_cast<unsigned char>(length >> 8);
        out[n++] = static_cast<unsigned char>(length);
    } else {
        out[n++] = maskBit | 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            out[n++] = static_cast<unsigned char>(length >> shift);
    }
    if (mask) {
        std::memcpy(out + n, mask, 4);
        n += 4;
    }
    return n;
}

std::string frame(Opcode op, std::string_view payload) {
    unsigned char header[kMaxHeaderBytes];
    // No mask is passed, so server frames go out unmasked.
    const std::size_t n = writeHeader(header, op, payload.size());
    std::string out;
    out.reserve(n + payload.size());
    out.append(reinterpret_cast<const char*>(header), n);
    out.append(payload);
    return out;
}

std::string closeFrame(int code, std::string_view reason) {
    std::string payload;
    // The code goes first, big-endian: 1000 becomes 0x03 0xE8.
    payload += char((code >> 8) & 0xFF);
    payload += char(code & 0xFF);
    payload.append(reason.substr(0, 123)); // control frames carry at most 125 bytes
    return frame(Opcode::close, payload);
}

std::string maskedFrame(Opcode op, std::string_view payload, std::uint32_t mask) {
    unsigned char header[kMaxHeaderBytes];
    const std::size_t n = writeHeader(header, op, payload.size(), &mask);
    std::string out(reinterpret_cast<const char*>(header), n);
    // The key is read back from the header bytes just written. The payload is therefore masked in
    // the same byte order the peer reads from the header, whatever the host's byte order.
    const auto* key = header + n - 4;
    out.reserve(n + payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i)
        out += char(static_cast<unsigned char>(payload[i]) ^ key[i & 3]);
    return out;
}

} // namespace arena::server::ws
