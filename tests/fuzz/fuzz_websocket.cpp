// Feeds the room server's WebSocket handshake and frame readers whatever a client could send.
// The first byte picks how the rest is cut into reads (a server sees frames split anywhere);
// every message that comes out must respect the limits and survive being framed and read again.

#include "rooms/protocol.h"
#include "server/websocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace arena::server;

void check(bool ok) {
    if (!ok)
        std::abort();
}

constexpr std::size_t kMax = 1024;

void roundTrip(const ws::FrameEvent& e) {
    const auto op = e.binary ? ws::Opcode::binary : ws::Opcode::text;
    std::string again = ws::maskedFrame(op, e.payload, 0xa5c3e10f);
    ws::FrameReader reader(kMax);
    std::size_t consumed = 0;
    const auto back = reader.next(again.data(), again.size(), consumed);
    check(back.kind == ws::FrameEvent::Kind::message && back.binary == e.binary &&
          back.payload == e.payload && consumed == again.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] % 32;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    const ws::Handshake h = ws::readHandshake(input, "/arena/ws");
    check(h.consumed <= input.size());
    check((h.status == ws::Handshake::Status::incomplete) == h.response.empty());
    if (h.status == ws::Handshake::Status::accepted)
        input.erase(0, h.consumed);

    ws::FrameReader reader(kMax);
    std::string buffer;
    bool ended = false;
    for (std::size_t fed = 0; fed < input.size();) {
        const std::size_t take = std::min(chunk, input.size() - fed);
        buffer.append(input, fed, take);
        fed += take;
        std::size_t used = 0;
        while (true) {
            std::size_t consumed = 0;
            const ws::FrameEvent e = reader.next(buffer.data() + used, buffer.size() - used, consumed);
            check(consumed <= buffer.size() - used);
            used += consumed;
            if (e.kind == ws::FrameEvent::Kind::none) {
                if (consumed == 0)
                    break;
                continue;
            }
            check(!ended); // nothing after a close or a fault
            switch (e.kind) {
            case ws::FrameEvent::Kind::message:
                check(e.payload.size() <= kMax && (e.binary || isValidUtf8(e.payload)));
                roundTrip(e);
                break;
            case ws::FrameEvent::Kind::ping:
            case ws::FrameEvent::Kind::pong:
                check(e.payload.size() <= 125);
                break;
            case ws::FrameEvent::Kind::close:
                check(e.code >= 1000 && e.code < 5000 && isValidUtf8(e.payload));
                ended = true;
                break;
            case ws::FrameEvent::Kind::fail:
                check(e.code == 1002 || e.code == 1007 || e.code == 1009);
                ended = true;
                break;
            case ws::FrameEvent::Kind::none:
                break;
            }
        }
        buffer.erase(0, used);
        // A reader that waits holds no more than one frame of the limit's size and its header.
        check(ended || buffer.size() <= kMax + ws::kMaxHeaderBytes + chunk);
    }
    return 0;
}
