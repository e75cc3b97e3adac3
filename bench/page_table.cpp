// Page table lookups (every key and a set of misses), finding kept files, and
// decoding the largest entry.
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "context/page_table.h"

namespace {

const context::PageTable& table() {
    static const context::PageTable t = context::embedded_page_table();
    return t;
}

// Slot lookup and key comparison only; decoding is measured apart.
void BM_FindSlotEveryKey(benchmark::State& state) {
    const auto& t = table();
    auto slots = static_cast<std::uint32_t>(t.entries().size());
    for (auto _ : state)
        for (auto& e : t.entries()) {
            auto slot = t.index().slot(e.path, slots);
            benchmark::DoNotOptimize(slot);
            benchmark::DoNotOptimize(t.entries()[*slot].path == e.path);
        }
    state.SetItemsProcessed(state.iterations() * t.entries().size());
}
BENCHMARK(BM_FindSlotEveryKey);

// Baseline: the same keys in a standard hash map.
void BM_UnorderedMapEveryKey(benchmark::State& state) {
    const auto& t = table();
    std::unordered_map<std::string_view, size_t> map;
    for (size_t i = 0; i < t.entries().size(); ++i) map.emplace(t.entries()[i].path, i);
    for (auto _ : state)
        for (auto& e : t.entries()) benchmark::DoNotOptimize(map.find(e.path));
    state.SetItemsProcessed(state.iterations() * t.entries().size());
}
BENCHMARK(BM_UnorderedMapEveryKey);

void BM_FindMisses(benchmark::State& state) {
    const auto& t = table();
    const std::string misses[] = {"/INDEX.HTML", "/assets/App-00000000.js", "/favicon.ico", "/index", "/"};
    for (auto _ : state)
        for (auto& m : misses) benchmark::DoNotOptimize(t.find(m));
    state.SetItemsProcessed(state.iterations() * std::size(misses));
}
BENCHMARK(BM_FindMisses);

// find() of a hit once every file was requested: lookup plus a copy of the
// kept file (the first request of each decodes it).
void BM_FindEveryKeyDecoded(benchmark::State& state) {
    const auto& t = table();
    for (auto _ : state)
        for (auto& e : t.entries()) benchmark::DoNotOptimize(t.find(e.path));
    state.SetItemsProcessed(state.iterations() * t.entries().size());
}
BENCHMARK(BM_FindEveryKeyDecoded);

void BM_DecodeLargestEntry(benchmark::State& state) {
    const auto& t = table();
    auto largest = std::max_element(t.entries().begin(), t.entries().end(),
                                    [](auto& a, auto& b) { return a.stored.size() < b.stored.size(); });
    size_t served = t.find(largest->path)->size();
    for (auto _ : state) benchmark::DoNotOptimize(context::brotli_decode(largest->stored));
    state.SetBytesProcessed(state.iterations() * served);
    state.SetLabel(std::string(largest->path));
}
BENCHMARK(BM_DecodeLargestEntry);

} // namespace
