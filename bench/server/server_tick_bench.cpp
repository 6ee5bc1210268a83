// The room server's tick without sockets: every room steps its match and writes its snapshot,
// with all eight players walking, turning and firing.

#include "server/lobby.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace {

using namespace arena::server;

void serverTick(benchmark::State& state) {
    const int rooms = int(state.range(0));
    Lobby lobby(officialArena(), LobbyOptions{}, [](std::string_view) {});
    ClientId next = 1;
    double now = 0;
    for (int r = 0; r < rooms; ++r) {
        const ClientId host = next++;
        lobby.connect(host, now, "bench");
        lobby.handleMessage(host, R"({"op":"join","protocol":1,"name":"host","room":""})", now);
        const std::string code = lobby.roomOf(host);
        for (int i = 1; i < 8; ++i) {
            lobby.connect(next, now, "bench");
            lobby.handleMessage(next++, R"({"op":"join","protocol":1,"name":"guest","room":")" + code + "\"}",
                                now);
        }
    }
    lobby.takeOutgoing();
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

} // namespace
