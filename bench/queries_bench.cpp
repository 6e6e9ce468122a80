// Queries beside their yardsticks: the position of a value against the scan
// of the insertion index that defines it, on 100,000 values; the value at a
// position walked in order or drawn at random, in a million values with and
// without a tenth removed; the random element on random trees and on chains.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_fields.hpp"

namespace {

using namespace sorvel;
using bench::Held;

constexpr std::size_t kValues = 100'000;
constexpr std::int64_t kChain = 20'000;

template <class V>
using Input = std::conditional_t<std::is_same_v<V, char*>, std::string, V>;

// 100,000 random values, strings folded, with the index; the probes are the
// same values shuffled.
template <class V>
struct Queried {
    Held<V> held{true, true, false};
    std::vector<Input<V>> probes;
};

template <class V>
Queried<V>& queried() {
    static Queried<V>* const made = [] {
        auto* q = new Queried<V>;
        constexpr bool kStrings = std::is_same_v<V, char*>;
        q->probes = bench::random_values<Input<V>>(kValues, kStrings ? 31338 : 31337, bench::kLetters);
        for (const Input<V>& v : q->probes) {
            q->held.add(v);
        }
        q->probes = bench::shuffled(std::move(q->probes), kStrings ? 2 : 1);
        return q;
    }();
    return *made;
}

bool same(std::int32_t held, std::int32_t probe) {
    return held == probe;
}
bool same(const char* held, const std::string& probe) {
    return CompareStrings(held, probe.c_str(), false) == 0;
}

// The position as defined: scan the index from position 0 for the first
// node whose value equals the key. Kept here as the yardstick.
template <class V>
std::int32_t scan_position(Held<V>& held, const Input<V>& value) {
    const auto* index = held.view().index;
    for (std::uint32_t i = 0; index != nullptr && i < index->size(); ++i) {
        if (same(index->at(i)->value, value)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

template <class V, bool kScan>
void BM_IndexOf(benchmark::State& state) {
    Queried<V>& q = queried<V>();
    std::size_t next = 0;
    for (auto _ : state) {
        const Input<V>& probe = q.probes[next];
        benchmark::DoNotOptimize(kScan ? scan_position(q.held, probe) : q.held.position_of(probe));
        next = next + 1 == q.probes.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_IndexOf<std::int32_t, false>)->Name("BM_IndexOfInteger_Sorvel");
BENCHMARK(BM_IndexOf<std::int32_t, true>)->Name("BM_IndexOfInteger_LinearScan")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexOf<char*, false>)->Name("BM_IndexOfString_Sorvel");
BENCHMARK(BM_IndexOf<char*, true>)->Name("BM_IndexOfString_LinearScan")->Unit(benchmark::kMicrosecond);

// ---- ElementAt after removals -------------------------------------------------------
// A million random values, then 100,000 of them removed at random (gaps 1)
// or none (gaps 0): walking positions 0, 1, 2, ... (walk 1) or at random.

Held<std::int32_t>& index_fixture(bool gaps) {
    static Held<std::int32_t>* made[2] = {};
    Held<std::int32_t>*& held = made[gaps ? 1 : 0];
    if (held == nullptr) {
        held = new Held<std::int32_t>(true);
        const std::vector<std::int32_t> values = bench::random_values<std::int32_t>(1'000'000, 11);
        for (const std::int32_t v : values) {
            held->add(v);
        }
        const std::vector<std::int32_t> doomed = bench::shuffled(values, 6);
        for (std::size_t i = 0; gaps && i < 100'000; ++i) {
            held->remove(doomed[i]);
        }
    }
    return *held;
}

void BM_Index_ElementAt(benchmark::State& state) {
    Held<std::int32_t>& held = index_fixture(state.range(1) != 0);
    std::mt19937 random(7);
    std::int32_t next = 0;
    for (auto _ : state) {
        const std::int32_t at = state.range(0) != 0 ? next : static_cast<std::int32_t>(random() % 900'000);
        const IntegerNode* node = held.at(at);
        benchmark::DoNotOptimize(node == nullptr ? 0 : node->value);
        next = next + 1 == static_cast<std::int32_t>(held.size()) ? 0 : next + 1;
    }
}
BENCHMARK(BM_Index_ElementAt)->ArgNames({"walk", "gaps"})->ArgsProduct({{1, 0}, {1, 0}});

// ---- Random element ----------------------------------------------------------

template <class V>
void BM_RandomElement_RandomTree(benchmark::State& state) {
    Queried<V>& q = queried<V>();
    bench::Draws draws;
    for (auto _ : state) {
        benchmark::DoNotOptimize(random_path_pick(q.held.root(), draws.source()));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RandomElement_RandomTree<std::int32_t>)->Name("BM_RandomElement_Integers_RandomTree");
BENCHMARK(BM_RandomElement_RandomTree<char*>)->Name("BM_RandomElement_Strings_RandomTree");

// A chain of right links: about half of the walks stop at once, the rest go
// a geometric distance down; with every draw odd (low 1), every walk follows
// the chain to its end, the worst case.
void BM_RandomElement_Chain(benchmark::State& state, int low) {
    const auto held = bench::chain(kChain);
    bench::Draws draws{1, low};
    for (auto _ : state) {
        benchmark::DoNotOptimize(random_path_pick(held->root(), draws.source()));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_RandomElement_Chain, , 0)->Name("BM_RandomElement_Integers_Chain");
BENCHMARK_CAPTURE(BM_RandomElement_Chain, , 1)
    ->Name("BM_RandomElement_Integers_ChainWalkedToTheEnd")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
