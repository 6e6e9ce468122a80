// Deep trees and the side structure of links: sorted input and removal of the
// oldest values against random input, the same build with plain descents and
// std::set; index-kept removal and positions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_fields.hpp"
#include "collections/collections.hpp"

namespace {

using namespace sorvel;
using bench::random_ints;
using test::Holder;

// Forwards to the shared bench helper with fixed arguments, so every string benchmark here draws
// from the same mixed-case set.
std::vector<std::string> random_strings(std::size_t n) {
    return bench::random_strings(n, 12, bench::kMixedCase);
}

// These overloads give integer and string collections one spelling, so the templates below can
// call put, has and take for either element type. The integer versions ignore the sensitivity
// flag.
bool put(Collection<std::int32_t>& c, std::int32_t v, bool) {
    return add(c, v);
}
// The string is handed over through c_str(), and sensitive chooses case-sensitive or case-folded
// adding.
bool put(Collection<char*>& c, const std::string& v, bool sensitive) {
    return AddStringValue(c, v.c_str(), sensitive);
}
bool has(const Collection<std::int32_t>& c, std::int32_t v, bool) {
    return contains(c, v);
}
bool has(const Collection<char*>& c, const std::string& v, bool sensitive) {
    return contains(c, v.c_str(), sensitive);
}
bool take(Collection<std::int32_t>& c, std::int32_t v) {
    return remove(c, v);
}

// Adds of n values, sorted (arg 1) or random (arg 0), with the side structure.
template <class T>
void add_all(benchmark::State& state, const std::vector<T>& random_order, bool linked = true) {
    // The copy leaves the caller's vector untouched. With arg 1 at 0 the values keep their
    // generated order, and at 1 they are sorted, which feeds ascending values into the tree.
    std::vector<T> values = random_order;
    if (state.range(1) != 0) {
        std::sort(values.begin(), values.end());
    }
    for (auto _ : state) {
        // A fresh holder is made on every iteration with the index off, and links choose the side
        // structure. String input is stored as char* elements. Construction is timed but deletion
        // is not.
        auto* f = new Holder<std::conditional_t<std::is_same_v<T, std::string>, char*, T>>(false, linked);
        auto c = f->view();
        for (const T& v : values) {
            // Adds always run case-sensitive, and their results are ignored here.
            put(c, v, true);
        }
        // Reading the count through DoNotOptimize keeps the adds from being optimised away.
        benchmark::DoNotOptimize(f->count);
        state.PauseTiming();
        delete f;
        state.ResumeTiming();
    }
    // Items are counted per add, iterations times n, so the reported rate is adds per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

void BM_Deep_AddIntegers(benchmark::State& state) {
    add_all(state, random_ints(static_cast<std::size_t>(state.range(0))));
}
void BM_Deep_AddStrings(benchmark::State& state) {
    add_all(state, random_strings(static_cast<std::size_t>(state.range(0))));
}
// Sorted Adds with plain descents: a chain, quadratic, so only small sizes.
void BM_Deep_AddIntegersPlain(benchmark::State& state) {
    // linked false turns the side structure off. This benchmark is registered only with sorted
    // input and at most 20,000 values.
    add_all(state, random_ints(static_cast<std::size_t>(state.range(0))), false);
}
void scales(benchmark::internal::Benchmark* b) {
    for (const std::int64_t n : {1'000, 10'000, 100'000, 1'000'000}) {
        // Each size runs once with random input and once with sorted input, which makes eight runs
        // per benchmark.
        b->Args({n, 0})->Args({n, 1});
    }
    b->ArgNames({"n", "sorted"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Deep_AddIntegers)->Apply(scales);
BENCHMARK(BM_Deep_AddStrings)->Apply(scales);
BENCHMARK(BM_Deep_AddIntegersPlain)->ArgNames({"n", "sorted"})->Args({1'000, 1})->Args({10'000, 1})->Args({20'000, 1});

// Contains of every survivor after removing the oldest tenth or half of n
// random values (fresh 0), or on a fresh tree of the survivors (fresh 1).
void BM_Deep_ContainsAfterRemovingOldest(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::int32_t> values = random_ints(n);
    // The count of removed values is a percentage of n. For example, n 100,000 at percent 10 gives
    // 10,000.
    const std::size_t gone = n * static_cast<std::size_t>(state.range(1)) / 100;
    Holder<std::int32_t> f(false, true);
    IntegerCollection c = f.view();
    // With fresh 1 the loop starts at gone, so only the survivors are ever added. With fresh 0 all
    // n are added and the first gone, the oldest, are removed below.
    for (std::size_t i = state.range(2) != 0 ? gone : 0; i < n; ++i) {
        add(c, values[i]);
    }
    for (std::size_t i = 0; state.range(2) == 0 && i < gone; ++i) {
        remove(c, values[i]);
    }
    // The probes are the survivors, values[gone] onward, shuffled with the fixed seed 3 so every
    // run probes in the same order.
    std::vector<std::int32_t> probes(values.begin() + static_cast<std::ptrdiff_t>(gone), values.end());
    std::shuffle(probes.begin(), probes.end(), std::mt19937(3));
    bench::time_contains(state, c, probes);
}
BENCHMARK(BM_Deep_ContainsAfterRemovingOldest)
    ->ArgNames({"n", "percent", "fresh"})
    ->ArgsProduct({{100'000, 1'000'000}, {10, 50}, {0, 1}});

// Removing half of n random values: the oldest half (random 0) or a random
// half (random 1). Index on or off (arg 2).
void remove_from_full(benchmark::State& state, std::size_t n, std::size_t removals, bool oldest, bool with_index,
                      bool linked) {
    const std::vector<std::int32_t> values = random_ints(n);
    // The default doomed list is the first removals values, the oldest ones. For a random half,
    // the whole vector is shuffled with seed 4 and cut to removals.
    std::vector<std::int32_t> doomed(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(removals));
    if (!oldest) {
        doomed = values;
        std::shuffle(doomed.begin(), doomed.end(), std::mt19937(4));
        doomed.resize(removals);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Made and freed outside the timing: freeing the index after a
        // million nodes makes the allocator consolidate the whole heap.
        auto* f = new Holder<std::int32_t>(with_index, linked);
        IntegerCollection c = f->view();
        for (const std::int32_t v : values) {
            add(c, v);
        }
        // Only the removals are timed. Building the full collection and deleting it are both
        // paused.
        state.ResumeTiming();
        for (const std::int32_t v : doomed) {
            take(c, v);
        }
        state.PauseTiming();
        delete f;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * removals));
}
void BM_Deep_RemoveHalf(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // Random 0 removes the oldest half. For n 100,000 that is 50,000 removals, with the index off
    // and links on.
    remove_from_full(state, n, n / 2, state.range(1) == 0, false, true);
}
BENCHMARK(BM_Deep_RemoveHalf)
    ->ArgNames({"n", "random"})
    ->ArgsProduct({{100'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_Index_Remove100kOf1M(benchmark::State& state) {
    // This removes 100,000 random values out of 1,000,000, with the index switched by arg 0.
    remove_from_full(state, 1'000'000, 100'000, false, state.range(0) != 0, true);
}
BENCHMARK(BM_Index_Remove100kOf1M)->ArgName("index")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Random input: the side structure present (links 1) against plain descents
// (links 0) in this build, and std::set (links 2). Kind 0 integers, 1 strings,
// 2 case-folded strings.
template <class Set, class T>
void set_add_or_find(benchmark::State& state, const std::vector<T>& values, bool find) {
    Set set;
    // In find mode the set is filled once before timing, and each iteration counts hits.
    if (find) {
        set.insert(values.begin(), values.end());
    }
    for (auto _ : state) {
        std::size_t hits = 0;
        if (find) {
            for (const T& v : values) {
                hits += set.count(v);
            }
        } else {
            for (const T& v : values) {
                // In add mode hits counts only new inserts. The set is cleared outside the timing
                // so that every iteration starts empty.
                hits += set.insert(v).second ? 1 : 0;
            }
            state.PauseTiming();
            set.clear();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(hits);
    }
}

template <class T>
void random_input(benchmark::State& state, const std::vector<T>& values, bool sensitive) {
    const bool find = state.range(3) != 0;
    // Links 2 picks std::set. Case-folded strings use bench::Folded as the comparator, and
    // integers ignore sensitivity.
    if (state.range(2) == 2) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (!sensitive) {
                set_add_or_find<std::set<std::string, bench::Folded>>(state, values, find);
            } else {
                set_add_or_find<std::set<std::string>>(state, values, find);
            }
        } else {
            set_add_or_find<std::set<T>>(state, values, find);
        }
    } else {
        // Links 1 keeps the side structure and links 0 uses plain descents. The index is off in
        // both.
        Holder<std::conditional_t<std::is_same_v<T, std::string>, char*, T>> f(false, state.range(2) == 1);
        auto c = f.view();
        // In find mode the collection is filled before timing. In add mode this loop does nothing.
        for (const T& v : values) {
            if (find) {
                put(c, v, sensitive);
            }
        }
        // The probes are shuffled with seed 5 and used only for contains. Adds use the generated
        // order.
        std::vector<T> probes = values;
        std::shuffle(probes.begin(), probes.end(), std::mt19937(5));
        for (auto _ : state) {
            std::size_t hits = 0;
            for (const T& v : find ? probes : values) {
                hits += find ? has(c, v, sensitive) : put(c, v, sensitive);
            }
            benchmark::DoNotOptimize(hits);
            if (!find) {
                state.PauseTiming();
                // Clearing untimed lets the next iteration add into an empty collection.
                clear(c);
                state.ResumeTiming();
            }
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

void BM_Random(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // Kind 0 is integers, kind 1 is case-sensitive strings, and kind 2 is case-folded strings.
    if (state.range(1) == 0) {
        random_input(state, random_ints(n), true);
    } else {
        random_input(state, random_strings(n), state.range(1) == 1);
    }
}
BENCHMARK(BM_Random)
    ->ArgNames({"n", "kind", "links", "contains"})
    ->ArgsProduct({{1'000, 10'000, 100'000, 1'000'000}, {0, 1, 2}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Positions in 1,000,000 random values, after removing 100,000 of them at
// random (gaps 1) or none (gaps 0): walking positions 0, 1, 2, ... (walk 1)
// or at random (walk 0), and IndexOf.
Holder<std::int32_t>& index_fixture(bool gaps) {
    // There is one holder per gaps value, built on first use with the index and links on and never
    // freed. Later runs reuse the million-value build without rebuilding it.
    static Holder<std::int32_t>* made[2] = {};
    Holder<std::int32_t>*& f = made[gaps ? 1 : 0];
    if (f == nullptr) {
        f = new Holder<std::int32_t>(true, true);
        IntegerCollection c = f->view();
        std::vector<std::int32_t> values = random_ints(1'000'000);
        for (const std::int32_t v : values) {
            add(c, v);
        }
        // Shuffling with seed 6 and then removing the first 100,000 makes the gaps fall at random.
        // Without gaps the removal loop stops at once.
        std::shuffle(values.begin(), values.end(), std::mt19937(6));
        for (std::size_t i = 0; gaps && i < 100'000; ++i) {
            remove(c, values[i]);
        }
    }
    return *f;
}

void BM_Index_ElementAt(benchmark::State& state) {
    const IntegerCollection c = index_fixture(state.range(1) != 0).view();
    std::mt19937 random(7);
    std::int32_t next = 0;
    for (auto _ : state) {
        // Random positions stay below 900,000. With distinct values, that is the count left after
        // 100,000 removals, so it is in range whether or not there are gaps.
        const std::int32_t at = state.range(0) != 0 ? next : static_cast<std::int32_t>(random() % 900'000);
        const IntegerNode* node = node_at(c, at);
        // node_at can yield null, which is read as 0 instead of being dereferenced.
        benchmark::DoNotOptimize(node == nullptr ? 0 : node->value);
        // The walk wraps to 0 on reaching the count, so it cycles through every position.
        next = next + 1 == c.count ? 0 : next + 1;
    }
}
BENCHMARK(BM_Index_ElementAt)->ArgNames({"walk", "gaps"})->ArgsProduct({{1, 0}, {1, 0}});

// IndexOf (contains 0) against Contains (contains 1) of the same values.
void BM_Index_IndexOf(benchmark::State& state) {
    const IntegerCollection c = index_fixture(true).view();
    const std::vector<std::int32_t> values = random_ints(1'000'000);
    std::size_t next = 0;
    for (auto _ : state) {
        if (state.range(0) != 0) {
            benchmark::DoNotOptimize(contains(c, values[next]));
        } else {
            benchmark::DoNotOptimize(position_of(c, values[next]));
        }
        // A step of 7919 shares no factor with 1,000,000 (2^6·5^6), so the probe index visits
        // every value before repeating: 0, 7919, 15838, and so on.
        next = (next + 7919) % values.size();
    }
}
BENCHMARK(BM_Index_IndexOf)->ArgName("contains")->Arg(0)->Arg(1);

// Heap bytes per held integer, from the C library's statistics: random or
// sorted (deep) input, index off or on, side storage present or not.
void BM_Deep_Memory(benchmark::State& state) {
    std::vector<std::int32_t> values = random_ints(1'000'000);
    if (state.range(0) != 0) {
        std::sort(values.begin(), values.end());
    }
    for (auto _ : state) {
#if defined(__GLIBC__)
        // The counter exists only with glibc. Elsewhere the iteration body is empty and no counter
        // is set.
        const std::size_t before = bench::heap_in_use();
        Holder<std::int32_t> f(state.range(1) != 0, state.range(2) != 0);
        IntegerCollection c = f.view();
        for (const std::int32_t v : values) {
            add(c, v);
        }
        const std::size_t after = bench::heap_in_use();
        // The heap growth is divided by the held count. For example, 40,000,000 bytes over
        // 1,000,000 values reports 40.
        state.counters["heap_bytes_per_value"] = static_cast<double>(after - before) / static_cast<double>(f.count);
#endif
    }
}
// One iteration per configuration is enough because memory, not time, is measured. Links 0 appears
// only with random input, since plain descents on sorted input form a chain.
BENCHMARK(BM_Deep_Memory)
    ->ArgNames({"sorted", "index", "links"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
