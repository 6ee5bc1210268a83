// The room server's WebSocket wire format: the opening handshake and the frame reader, fed the
// bytes a well-behaved or a hostile client would send.

#include "rooms/protocol.h"
#include "server/websocket.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace arena::server;
using ws::FrameEvent;
using ws::Opcode;
using namespace std::string_literals;

// Builds a complete GET upgrade request that ends in the blank line closing the header block. The
// key header is left to the caller, so a case can drop it, send it twice or spoil it. The target
// is pasted in unchanged, so it can carry a query or even a second protocol token.
std::string request(const std::string& extraHeaders, const std::string& target = "/arena/ws") {
    return "GET " + target +
           " HTTP/1.1\r\nHost: localhost:8787\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\n" +
           extraHeaders + "\r\n";
}

// The one well-formed key the tests use; the accept value expected in the first test is computed
// from it.
const std::string kKey = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

TEST(WebSocketHandshake, AcceptsAnUpgradeAndKeepsWhatFollows) {
    // The target carries a query, yet the path reported below is the bare "/arena/ws", so the
    // query takes no part in the path match.
    const std::string head = request(kKey, "/arena/ws?x=1");
    // The bytes appended after the head stand for data the client sends right behind its request.
    // consumed must stop at the end of the head so that these bytes are left for the frame reader.
    const auto h = ws::readHandshake(head + "\x81\x80", "/arena/ws");
    // ASSERT rather than EXPECT, because the checks below mean nothing unless the upgrade was
    // accepted; the reader's error text is printed on failure.
    ASSERT_EQ(h.status, ws::Handshake::Status::accepted) << h.error;
    EXPECT_EQ(h.consumed, head.size());
    EXPECT_EQ(h.path, "/arena/ws");
    // SHA-1 of the key and the protocol GUID, in base64.
    EXPECT_NE(h.response.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
    // rfind with a start position of 0 can only match at the front, so this is a starts-with test
    // on the status line.
    EXPECT_EQ(h.response.rfind("HTTP/1.1 101 ", 0), 0u);
}

TEST(WebSocketHandshake, RefusesWhatIsNoUpgrade) {
    struct Case {
        std::string bytes;
        ws::Handshake::Status status;
        std::string answer; // status line start
    };
    // A full upgrade apart from the missing Sec-WebSocket-Version header; it is expected to get
    // 426 rather than 400.
    const std::string noVersion = "GET /arena/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\n" +
                                  kKey + "\r\n";
    // Incomplete cases have no blank line yet, so the reader must wait for more bytes. The 431
    // case never ends its header block, yet it must be refused once it grows past
    // kMaxHandshakeBytes rather than waited on forever. In the "/a HTTP/1.0" case the target adds
    // a second protocol token to the request line. The last case has no upgrade headers at all and
    // still gets 404, not 400.
    const std::vector<Case> cases = {
        {"GET /arena/ws HTTP/1.1\r\nHost: x\r\n", ws::Handshake::Status::incomplete, ""},
        {"GE", ws::Handshake::Status::incomplete, ""},
        {"\x16\x03\x01garbage\r\n\r\n", ws::Handshake::Status::refused, "HTTP/1.1 400"},
        {"POST /arena/ws HTTP/1.1\r\n\r\n", ws::Handshake::Status::refused, "HTTP/1.1 400"},
        {request(""), ws::Handshake::Status::refused, "HTTP/1.1 400"},          // no key
        {request(kKey + kKey), ws::Handshake::Status::refused, "HTTP/1.1 400"}, // two keys
        {request("Sec-WebSocket-Key: short==\r\n"), ws::Handshake::Status::refused, "HTTP/1.1 400"},
        {request(kKey, "/a HTTP/1.0"), ws::Handshake::Status::refused, "HTTP/1.1 400"},
        {noVersion, ws::Handshake::Status::refused, "HTTP/1.1 426"},
        {request(kKey + "Bad header line\r\n"), ws::Handshake::Status::refused, "HTTP/1.1 400"},
        {"GET /arena/ws HTTP/1.1\r\nX: " + std::string(ws::kMaxHandshakeBytes, 'a'),
         ws::Handshake::Status::refused, "HTTP/1.1 431"},
        // Only /arena/ws is served: any other path is not found, upgrade or not.
        {request(kKey, "/wrong"), ws::Handshake::Status::refused, "HTTP/1.1 404"},
        {request(kKey, "/arena/ws/"), ws::Handshake::Status::refused, "HTTP/1.1 404"},
        {request(kKey, "/ARENA/WS"), ws::Handshake::Status::refused, "HTTP/1.1 404"},
        {request(kKey, "/arena/wsx?/arena/ws"), ws::Handshake::Status::refused, "HTTP/1.1 404"},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", ws::Handshake::Status::refused, "HTTP/1.1 404"},
    };
    // Every case runs against the same served path. A refused case must also carry a response that
    // starts with the expected status line and a non-empty error.
    for (const Case& c : cases) {
        const auto h = ws::readHandshake(c.bytes, "/arena/ws");
        // Only the first 80 bytes are printed, since the 431 case is longer than
        // kMaxHandshakeBytes.
        EXPECT_EQ(h.status, c.status) << c.bytes.substr(0, 80);
        if (c.status == ws::Handshake::Status::refused) {
            EXPECT_EQ(h.response.rfind(c.answer, 0), 0u) << c.bytes.substr(0, 80) << " → " << h.response;
            EXPECT_FALSE(h.error.empty());
        }
    }
}

// Everything a reader reports for the bytes, fed in one piece or byte by byte.
struct Report {
    std::vector<std::string> events; // "text:…", "binary:…", "ping:…", "pong:…", "close:1000:…", "fail:1002"
};

// Drives a fresh reader the way a server's read loop would. Each outer pass appends input, either
// all of it once or one more byte, then calls next on the unread part until a call gives no
// reportable event and consumes nothing. maxMessage defaults to 64, so the 65-byte cases below are
// one over the limit.
Report readAll(std::string bytes, bool byteByByte, std::size_t maxMessage = 64) {
    ws::FrameReader reader(maxMessage);
    Report report;
    std::string buffer;
    std::size_t fed = 0;
    while (true) {
        if (byteByByte) {
            if (fed < bytes.size())
                buffer += bytes[fed++];
        } else if (fed == 0) {
            // fed jumps to the end at once, so this whole-input branch runs only on the first
            // pass.
            buffer = bytes;
            fed = bytes.size();
        }
        std::size_t used = 0;
        bool progress = false;
        while (true) {
            std::size_t consumed = 0;
            // Reads from just past the bytes this pass has already used; consumed is set by the
            // call.
            const FrameEvent e = reader.next(buffer.data() + used, buffer.size() - used, consumed);
            used += consumed;
            progress = progress || consumed > 0;
            const std::string payload(e.payload);
            // Events of any other kind are not reported. They end the inner loop only when nothing
            // was consumed, so a call that took part of a frame without finishing it is followed
            // by another call on the rest.
            if (e.kind == FrameEvent::Kind::message)
                report.events.push_back((e.binary ? "binary:" : "text:") + payload);
            else if (e.kind == FrameEvent::Kind::ping)
                report.events.push_back("ping:" + payload);
            else if (e.kind == FrameEvent::Kind::pong)
                report.events.push_back("pong:" + payload);
            else if (e.kind == FrameEvent::Kind::close)
                report.events.push_back("close:" + std::to_string(e.code) + ":" + payload);
            else if (e.kind == FrameEvent::Kind::fail)
                report.events.push_back("fail:" + std::to_string(e.code));
            else if (consumed == 0)
                break;
        }
        // Only unread bytes stay in the buffer, so the next pass appends to data the reader has
        // not yet taken.
        buffer.erase(0, used);
        // The run stops after a pass with no progress once all input is fed. For example, the
        // 8-byte "partial frame" case is fed, is never completed, and returns with no events.
        if (fed == bytes.size() && !progress)
            return report;
    }
}

// Produces a client-style frame with a fixed mask key, so every run gives the same bytes.
std::string masked(Opcode op, const std::string& payload, bool fin = true) {
    std::string f = ws::maskedFrame(op, payload, 0x37fa213d);
    // Clearing the top bit of the first byte drops the FIN flag, so the frame reads as a fragment
    // that later frames must continue.
    if (!fin)
        f[0] = char(f[0] & 0x7F);
    return f;
}

// Each int is truncated to a char. This makes headers masked() cannot write, such as set reserved
// bits or declared lengths with no payload behind them.
std::string raw(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += char(b);
    return s;
}

TEST(WebSocketFrames, ReadsMessagesControlFramesAndFaults) {
    // Sixty-five bytes, one more than readAll's default limit of 64.
    const std::string big(65, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> events;
    };
    // The ping between the fragments must be reported before the message it interrupts is
    // finished. The limit applies to the assembled message: two 40-byte fragments, 80 in all,
    // exceed 64 even though each fits. A declared length with the top bit set is a protocol error
    // (1002), not a size error (1009).
    const std::vector<Case> cases = {
        {"text", masked(Opcode::text, "hi"), {"text:hi"}},
        {"empty text", masked(Opcode::text, ""), {"text:"}},
        {"binary garbage", masked(Opcode::binary, "\xff\x00\x01"s), {"binary:\xff\x00\x01"s}},
        {"two frames in one read",
         masked(Opcode::text, "a") + masked(Opcode::text, "b"),
         {"text:a", "text:b"}},
        {"fragments with a ping between",
         masked(Opcode::text, "he", false) + masked(Opcode::ping, "p") + masked(Opcode::continuation, "llo"),
         {"ping:p", "text:hello"}},
        {"16-bit length", masked(Opcode::text, std::string(60, 'y')), {"text:" + std::string(60, 'y')}},
        {"pong", masked(Opcode::pong, "z"), {"pong:z"}},
        {"close with code and reason",
         masked(Opcode::close, "\x03\xe8"
                               "bye"),
         {"close:1000:bye"}},
        {"close without code", masked(Opcode::close, ""), {"close:1000:"}},
        {"nothing after a close", masked(Opcode::close, "") + masked(Opcode::text, "late"), {"close:1000:"}},
        {"unmasked client frame", ws::frame(Opcode::text, "hi"), {"fail:1002"}},
        {"reserved bit", raw({0xC1, 0x80, 0, 0, 0, 0}), {"fail:1002"}},
        {"unknown opcode", masked(Opcode(3), "x"), {"fail:1002"}},
        {"continuation without a start", masked(Opcode::continuation, "x"), {"fail:1002"}},
        {"new message inside a fragmented one",
         masked(Opcode::text, "a", false) + masked(Opcode::text, "b"),
         {"fail:1002"}},
        {"fragmented ping", masked(Opcode::ping, "p", false), {"fail:1002"}},
        {"control frame over 125 bytes", masked(Opcode::ping, std::string(126, 'p')), {"fail:1002"}},
        {"one-byte close", masked(Opcode::close, "\x03"), {"fail:1002"}},
        {"invalid close code", masked(Opcode::close, "\x03\xed"), {"fail:1002"}},
        {"close reason not UTF-8", masked(Opcode::close, "\x03\xe8\xc3"), {"fail:1007"}},
        {"text not UTF-8", masked(Opcode::text, "ok\xc3("), {"fail:1007"}},
        {"surrogate in text", masked(Opcode::text, "\xed\xa0\x80"), {"fail:1007"}},
        {"UTF-8 split across fragments",
         masked(Opcode::text, "\xc3", false) + masked(Opcode::continuation, "\xa9"),
         {"text:\xc3\xa9"}},
        {"message over the limit", masked(Opcode::text, big), {"fail:1009"}},
        {"fragments over the limit",
         masked(Opcode::binary, std::string(40, 'a'), false) +
             masked(Opcode::continuation, std::string(40, 'b')),
         {"fail:1009"}},
        // Judged on the header alone: the 2^62 bytes are never sent.
        {"huge declared length", raw({0x82, 0xFF, 0x40, 0, 0, 0, 0, 0, 0, 0}), {"fail:1009"}},
        {"length with the top bit set", raw({0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1}), {"fail:1002"}},
        {"partial frame", masked(Opcode::text, "hello").substr(0, 8), {}},
    };
    // Each case runs whole and byte by byte, so the reader must report the same events however its
    // input is split.
    for (const Case& c : cases)
        for (const bool byteByByte : {false, true})
            EXPECT_EQ(readAll(c.bytes, byteByByte).events, c.events)
                << c.what << (byteByByte ? " (byte by byte)" : "");
}

TEST(WebSocketFrames, ServerFramesRoundTripThroughAClientReader) {
    // These sizes sit on both sides of the 7-bit, 16-bit and 64-bit length forms: 125 is the
    // largest short length, 126 to 65535 take two length bytes, and 65536 needs eight.
    for (const std::size_t size : {0u, 125u, 126u, 65535u, 65536u}) {
        std::string out = ws::frame(Opcode::text, std::string(size, 's'));
        // A 1 MiB limit covers the largest frame here. The false second argument gives a reader
        // that accepts the server's unmasked frames.
        ws::FrameReader client(1 << 20, false);
        std::size_t consumed = 0;
        // Each frame must come back as a single message from a single call that consumes exactly
        // the frame's bytes.
        const FrameEvent e = client.next(out.data(), out.size(), consumed);
        ASSERT_EQ(e.kind, FrameEvent::Kind::message) << size;
        EXPECT_EQ(consumed, out.size());
        EXPECT_EQ(e.payload.size(), size);
    }
    // readAll builds its reader with only a size limit, and that reader rejects an unmasked frame
    // with 1002.
    std::string close = ws::closeFrame(1009, "too big");
    EXPECT_EQ(readAll(close, false).events, std::vector<std::string>{"fail:1002"}) << "servers do not mask";
}

TEST(Utf8, ValidatesAsATextFrameMust) {
    EXPECT_TRUE(isValidUtf8(""));
    // Longer than eight bytes, so more than one eight-byte word of plain ASCII is checked.
    EXPECT_TRUE(isValidUtf8("plain ASCII longer than one eight-byte word"));
    EXPECT_TRUE(isValidUtf8("Zo\xc3\xab \xe2\x80\x93 \xf0\x9f\x8e\xaf"));
    // Eight valid ASCII bytes, then a continuation byte with no lead byte in front of it.
    EXPECT_FALSE(isValidUtf8("abcdefgh\x80"));
    EXPECT_FALSE(isValidUtf8("\xc0\xaf"));         // overlong
    EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xe2\x80"));         // cut short
}

} // namespace
