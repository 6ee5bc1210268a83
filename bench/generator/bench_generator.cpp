#include "generator/layout.h"
#include "generator/layout_document.h"

#include <benchmark/benchmark.h>

namespace {

// The editor's cycle on the default layout.
void buildDefault(benchmark::State& state) {
    const arena::Params params;
    for (auto _ : state) {
        benchmark::DoNotOptimize(arena::build(params));
    }
}
BENCHMARK(buildDefault)->Unit(benchmark::kMicrosecond);

// The largest layout: 80 × 60 m, every site filled (280 props).
void buildLargest(benchmark::State& state) {
    const arena::Params params{20260910, 80, 60, 1, 0.35};
    for (auto _ : state) {
        benchmark::DoNotOptimize(arena::build(params));
    }
}
BENCHMARK(buildLargest)->Unit(benchmark::kMicrosecond);

// Opening a saved version of the largest layout: parse and check.
void readLargest(benchmark::State& state) {
    const std::string text = arena::build(arena::Params{20260910, 80, 60, 1, 0.35});
    for (auto _ : state) {
        arena::LayoutRead read = arena::readLayoutText(text);
        if (!read.ok()) {
            state.SkipWithError(read.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(readLargest)->Unit(benchmark::kMicrosecond);

} // namespace
