// Command lookup by name: the dispatcher's table against hash maps keyed by
// owned text and by views, over every page command and a set of misses.
// Allocations are counted with a replaced global operator new.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/command_table.h"
#include "app/command_list.h" // tests/app: the full list of page commands

namespace {
std::atomic<long> allocations{0};
}

// g++ sees free() on memory from operator new; both are replaced here and
// pair with each other.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::vector<run::Command> rows() {
    std::vector<run::Command> out;
    for (const auto& c : app_test::ALL_COMMANDS) out.push_back(run::command(c.name, c.runs, [](shell::App&) {}, run::application));
    return out;
}

const std::vector<run::Command>& all_rows() {
    static const auto r = rows();
    return r;
}

// Every name once, then as many misses: wrong case, one byte short, one
// byte more, a trailing blank, empty and over-long names.
const std::vector<std::string>& queries() {
    static const auto q = [] {
        std::vector<std::string> out;
        for (const auto& c : app_test::ALL_COMMANDS) out.emplace_back(c.name);
        for (const auto& c : app_test::ALL_COMMANDS) {
            std::string name(c.name);
            switch (out.size() % 5) {
            case 0: name[0] = static_cast<char>(name[0] - 32); break;
            case 1: name.pop_back(); break;
            case 2: name += 's'; break;
            case 3: name += ' '; break;
            case 4: name = out.size() % 2 ? std::string() : std::string(40, 'x'); break;
            }
            out.push_back(name);
        }
        return out;
    }();
    return q;
}

template <class Find> void run_lookups(benchmark::State& state, Find find) {
    const auto& q = queries();
    long before = allocations.load();
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto& name : q) {
            const run::Command* c = find(std::string_view(name));
            hits += c != nullptr;
            benchmark::DoNotOptimize(c);
        }
    }
    long allocated = allocations.load() - before;
    auto lookups = static_cast<double>(state.iterations() * q.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(lookups));
    state.counters["ns_per_lookup"] = benchmark::Counter(lookups, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_lookup"] = static_cast<double>(allocated) / lookups;
    state.counters["hit_share"] = static_cast<double>(hits) / lookups;
}

void BM_CommandTable(benchmark::State& state) {
    const std::span<const run::Command> groups[] = {all_rows()};
    const run::CommandTable table(groups);
    run_lookups(state, [&](std::string_view name) { return table.find(name); });
}

void BM_HashMapOwnedKeys(benchmark::State& state) {
    std::unordered_map<std::string, const run::Command*> map;
    for (const auto& c : all_rows()) map.emplace(std::string(c.name), &c);
    run_lookups(state, [&](std::string_view name) -> const run::Command* {
        auto it = map.find(std::string(name));
        return it == map.end() ? nullptr : it->second;
    });
}

void BM_HashMapViewKeys(benchmark::State& state) {
    std::unordered_map<std::string_view, const run::Command*> map;
    for (const auto& c : all_rows()) map.emplace(c.name, &c);
    run_lookups(state, [&](std::string_view name) -> const run::Command* {
        auto it = map.find(name);
        return it == map.end() ? nullptr : it->second;
    });
}

} // namespace

BENCHMARK(BM_CommandTable);
BENCHMARK(BM_HashMapOwnedKeys);
BENCHMARK(BM_HashMapViewKeys);
