#pragma once

// The WebSocket wire format as the room server's own transport speaks it: the opening handshake of
// a plain ws:// request, and frames in both directions. No sockets here, so tests and the fuzzer
// feed it bytes directly. Everything read is hostile: a fault is a close code and a reason, never
// an exception.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace arena::server::ws {

enum class Opcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// Close codes of the transport itself, besides those of the protocol.
namespace closeCode {
constexpr int normal = 1000;
constexpr int goingAway = 1001;
constexpr int protocolError = 1002;
constexpr int abnormal = 1006; // never sent: the peer went away without a close frame
constexpr int invalidData = 1007;
constexpr int tooBig = 1009;
} // namespace closeCode

// A request head longer than this is refused; real clients send a few hundred bytes.
constexpr std::size_t kMaxHandshakeBytes = 8 * 1024;

struct Handshake {
    enum class Status { incomplete, accepted, refused };
    Status status = Status::incomplete;
    std::size_t consumed = 0; // bytes of the request head; what follows is already frames
    std::string path;         // the request target without its query
    std::string response;     // the 101 answer, or the HTTP error to send before hanging up
    std::string error;        // why it was refused, for the log
};

// Reads a client's opening handshake from the start of what it sent so far. A request for any
// path but `served` is refused with 404 Not Found, whatever else it holds.
Handshake readHandshake(std::string_view bytes, std::string_view served);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string acceptKey(std::string_view key);

struct FrameEvent {
    enum class Kind { none, message, ping, pong, close, fail };
    Kind kind = Kind::none;
    bool binary = false;      // message: a binary rather than a text message
    std::string_view payload; // message, ping, pong; close: the reason. Valid until the next call.
    int code = 0;             // close: the peer's code (normal when it gave none); fail: the one to send
    std::string_view reason;  // fail: why, for the close frame and the log
};

// Reads frames from one peer. Data frames are put together into messages of at most maxMessage
// bytes; control frames come out between them as they arrive.
class FrameReader {
public:
    // masked: the peer must mask its frames (it is a client) or must not (it is a server).
    explicit FrameReader(std::size_t maxMessage, bool masked = true)
        : maxMessage_(maxMessage)
        , masked_(masked) {}

    // The next event from the front of data, which is unmasked in place. consumed tells how many
    // bytes it used; kind none with consumed 0 asks for more bytes. After a fail the reader is
    // done and reads nothing more.
    FrameEvent next(char* data, std::size_t size, std::size_t& consumed);

private:
    FrameEvent fail(int code, std::string_view reason);

    std::size_t maxMessage_;
    bool masked_;
    bool failed_ = false;
    bool fragmented_ = false; // a message's first frame came and its final one did not yet
    bool binary_ = false;
    std::string message_; // the fragments so far
};

// Unmasked frames (server to client). A frame's header takes at most this many bytes.
constexpr std::size_t kMaxHeaderBytes = 14;
// Writes a final frame's header into out; returns its length.
std::size_t writeHeader(unsigned char* out, Opcode op, std::uint64_t length,
                        const std::uint32_t* mask = nullptr);
std::string frame(Opcode op, std::string_view payload);
std::string closeFrame(int code, std::string_view reason = {});
// A client's frame, masked with the given key.
std::string maskedFrame(Opcode op, std::string_view payload, std::uint32_t mask);

} // namespace arena::server::ws
