// Drives the room server's lobby with a script of connections, frames and ticks, and checks that
// every message it sends back is a JSON object the client can read, and that every frame reads
// the same through the one-pass message reader as through a parsed tree.
//
// Script: one command per line. "<c>c" connects client c (a digit), "<c>d" disconnects it,
// "<c>m<frame>" delivers the rest of the line as a frame from it, "t" ticks 1/30 s, "T" lets 11 s
// pass (time-outs) and ticks. Odd and even clients come from two addresses, each allowed three
// connections and two rooms, so scripts reach the per-address limits too.

#include "rooms/lobby.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace arena::server;

void check(bool ok) {
    if (!ok)
        std::abort();
}

void checkOutgoing(Lobby& lobby, const Arena& arena) {
    for (const Outgoing& out : lobby.takeOutgoing()) {
        if (out.closeCode) {
            check(out.closeCode >= 1000 && out.closeCode < 5000 && !out.text);
            continue;
        }
        check(out.text && out.text->size() < (1u << 20));
        // A welcome carries the whole layout; read it with an empty one in its place, or parsing
        // the layout would take most of the fuzzer's time.
        std::string text = *out.text;
        if (const auto at = text.find(arena.layoutText); at != std::string::npos)
            text.replace(at, arena.layoutText.size(), "{}");
        const auto message = nlohmann::json::parse(text, nullptr, false);
        check(message.is_object() && message.contains("op"));
        const auto& op = message.at("op");
        if (op == "state") {
            check(message.at("players").is_array() && message.at("players").size() <= kRoomCapacity);
            check(message.at("remaining").is_number_integer() && message.at("scores").size() == 2);
            for (const auto& p : message.at("players"))
                check(p.at("position").size() == 3 && p.at("health").is_number_integer());
        } else if (op == "welcome") {
            check(message.at("id").is_string() && message.at("layout") == nlohmann::json::object() &&
                  isRoomCode(message.at("room").get<std::string>()));
        } else {
            check(op == "error" && message.at("message").is_string());
        }
    }
}

// The one-pass reader of joined clients' messages must read every frame as a parsed tree does.
void checkOnePassReading(std::string_view frame) {
    const auto fast = readClientMessage(frame);
    const auto tree = nlohmann::json::parse(frame.begin(), frame.end(), nullptr, false);
    check(fast.has_value() == tree.is_object());
    if (!fast)
        return;
    const auto op = tree.find("op");
    check(fast->op ==
          (op != tree.end() && op->is_string() ? std::optional(op->get<std::string>()) : std::nullopt));
    const InputMessage expected = readInput(tree);
    const InputMessage& got = fast->input;
    check(got.forward == expected.forward && got.side == expected.side && got.yaw == expected.yaw &&
          got.pitch == expected.pitch && got.sprint == expected.sprint && got.fire == expected.fire);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto arena = officialArena();
    // Room codes from a counter: the first room is always "ABCDEF", so scripts can join it.
    std::uint32_t counter = 0;
    LobbyOptions options;
    options.maxConnectionsPerAddress = 3;
    options.maxRoomsPerAddress = 2;
    Lobby lobby(
        arena, options, [](std::string_view) {}, [&counter] { return counter++; });
    double now = 0;
    std::string_view script(reinterpret_cast<const char*>(data), size);
    while (!script.empty()) {
        const auto end = script.find('\n');
        const std::string_view line = script.substr(0, end);
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
        if (line.empty())
            continue;
        if (line[0] == 't' || line[0] == 'T') {
            now += line[0] == 'T' ? 11.0 : kTickSeconds;
            lobby.tick(now);
        } else if (line.size() >= 2) {
            const ClientId client = ClientId(line[0]) % 10;
            if (line[1] == 'c')
                lobby.connect(client, now, "fuzz", client % 2 ? "odd" : "even");
            else if (line[1] == 'd')
                lobby.disconnect(client, "fuzz");
            else if (line[1] == 'm') {
                lobby.handleMessage(client, line.substr(2), now);
                checkOnePassReading(line.substr(2));
            }
        }
        checkOutgoing(lobby, *arena);
        check(lobby.roomCount() <= lobby.clientCount());
    }
    return 0;
}
