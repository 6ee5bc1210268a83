// The room server's tick without sockets: every room steps its match and writes its snapshot,
// with all eight players walking, turning and firing.

#include "rooms/lobby.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace {

using namespace arena::server;

// `rooms` full rooms of eight, each room's players from an address of their own; returns the
// first free client id.
ClientId fill(Lobby& lobby, int rooms, double now) {
    ClientId next = 1;
    for (int r = 0; r < rooms; ++r) {
        const std::string address = "10.0." + std::to_string(r / 256) + "." + std::to_string(r % 256);
        const ClientId host = next++;
        lobby.connect(host, now, "bench", address);
        lobby.handleMessage(host, R"({"op":"join","protocol":1,"name":"host","room":""})", now);
        const std::string code = lobby.roomOf(host);
        for (int i = 1; i < 8; ++i) {
            lobby.connect(next, now, "bench", address);
            lobby.handleMessage(next++, R"({"op":"join","protocol":1,"name":"guest","room":")" + code + "\"}",
                                now);
        }
    }
    lobby.takeOutgoing();
    return next;
}

void serverTick(benchmark::State& state) {
    Lobby lobby(officialArena(), LobbyOptions{}, [](std::string_view) {});
    double now = 0;
    const ClientId next = fill(lobby, int(state.range(0)), now);
    std::size_t bytes = 0;
    long tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        now += kTickSeconds;
        for (ClientId id = 1; id < next; ++id) {
            const double phase = double(id) + double(tick) * 0.05;
            const std::string input = R"({"op":"input","forward":)" + std::to_string(int(id % 3) - 1) +
                                      R"(,"side":1,"yaw":)" + std::to_string(std::sin(phase) * 3) +
                                      R"(,"pitch":0,"sprint":false,"fire":)" +
                                      (tick % 4 == 0 ? "true" : "false") + "}";
            lobby.handleMessage(id, input, now);
        }
        state.ResumeTiming();
        lobby.tick(now);
        const auto out = lobby.takeOutgoing();
        benchmark::DoNotOptimize(out.data());
        if (!out.empty() && out.front().text)
            bytes += out.front().text->size();
        ++tick;
    }
    state.counters["state_bytes"] = benchmark::Counter(double(bytes) / double(std::max(1L, tick)));
}

// 1, 10 and 100 full rooms of eight.
BENCHMARK(serverTick)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// One input message as the clients send it 30 times a second each, read and applied (24,000 a
// second at 100 full rooms).
void serverInput(benchmark::State& state) {
    LobbyOptions options;
    options.messagesPerSecond = 1 << 30; // the loop below is one client flooding
    Lobby lobby(officialArena(), options, [](std::string_view) {});
    double now = 0;
    const ClientId next = fill(lobby, 100, now);
    const std::string input =
        R"({"op":"input","forward":1,"side":0,"yaw":-2.6180,"pitch":0.1250,"sprint":false,"fire":false})";
    ClientId id = 1;
    for (auto _ : state) {
        lobby.handleMessage(id, input, now);
        id = id + 1 < next ? id + 1 : 1;
    }
    benchmark::DoNotOptimize(lobby.clientCount());
}
BENCHMARK(serverInput);

} // namespace
