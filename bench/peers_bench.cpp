// Sorvel beside std::set and absl::btree_set: Contains, Add and Remove of
// random integers and strings, and the heap a held value costs after Adds
// and removal patterns.
//
// A timing row plays every contender within each of its iterations, one
// after the other, starting with a different one each time, and reports
// each contender's median time per operation and the ratios of Sorvel's to
// the peers'. The machine is shared and its load drifts over seconds:
// contenders in rows minutes apart would compare the load as much as the
// code. Each contender is built, and freed, outside its timed operations.
#include <absl/container/btree_set.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bench_fields.hpp"
#include "collections/collections.hpp"

namespace {

using namespace sorvel;

template <class V>
constexpr bool is_string = std::is_same_v<V, std::string>;

template <class V>
using Stored = std::conditional_t<is_string<V>, char*, V>;

// ---- Contenders ----------------------------------------------------------------
// One interface: insert, has and erase give whether the set changed or held
// the value; size counts what it holds. kOurs marks Sorvel's.

// Sorvel with its side structure, as the product keeps its collections.
template <class V, bool kIndex, bool kSensitive = true>
class Sorvel {
public:
    static constexpr bool kOurs = true;
    static constexpr std::string_view kName = kIndex ? "sorvel_index" : kSensitive ? "sorvel" : "sorvel_fold";

    bool insert(const V& v) noexcept {
        if constexpr (is_string<V>) {
            return AddStringValue(c_, v.c_str(), kSensitive);
        } else {
            return add(c_, v);
        }
    }
    bool has(const V& v) noexcept {
        if constexpr (is_string<V>) {
            return contains(c_, v.c_str(), kSensitive);
        } else {
            return contains(c_, v);
        }
    }
    bool erase(const V& v) noexcept {
        if constexpr (is_string<V>) {
            return remove(c_, v.c_str(), kSensitive);
        } else {
            return remove(c_, v);
        }
    }
    [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(c_.count); }

private:
    test::Holder<Stored<V>> holder_{kIndex, true};
    Collection<Stored<V>> c_ = holder_.view();
};

template <class Set>
struct Peer {
    static constexpr bool kOurs = false;
    using V = typename Set::key_type;

    bool insert(const V& v) { return set.insert(v).second; }
    bool has(const V& v) const { return set.find(v) != set.end(); }
    bool erase(const V& v) { return set.erase(v) != 0; }
    [[nodiscard]] std::size_t size() const noexcept { return set.size(); }

    Set set;
};

template <class V>
struct StdSet : Peer<std::set<V>> {
    static constexpr std::string_view kName = "set";
};
template <class V>
struct Btree : Peer<absl::btree_set<V>> {
    static constexpr std::string_view kName = "btree";
};
// Sorvel's folded order in a std::set, the fair peer of a folded collection.
struct FoldedSet : Peer<std::set<std::string, bench::Folded>> {
    static constexpr std::string_view kName = "set_fold";
};

// ---- Values --------------------------------------------------------------------

// n distinct random values in the order drawn, none of them in `not_in`.
// Strings mix both cases, so that folding matters.
template <class V>
std::vector<V> distinct(std::size_t n, std::uint32_t seed, const std::vector<V>& not_in = {}) {
    std::vector<V> drawn;
    if constexpr (is_string<V>) {
        drawn = bench::random_strings(2 * n + 16, seed, bench::kMixedCase);
    } else {
        drawn = bench::random_ints(2 * n + 16, seed);
    }
    std::unordered_set<V> seen(not_in.begin(), not_in.end());
    std::vector<V> out;
    for (V& v : drawn) {
        if (out.size() == n) {
            break;
        }
        if (seen.insert(v).second) {
            out.push_back(std::move(v));
        }
    }
    return out;
}

template <class V>
std::vector<V> shuffled(std::vector<V> v, std::uint32_t seed) {
    std::shuffle(v.begin(), v.end(), std::mt19937(seed));
    return v;
}

template <class V>
std::vector<V> sorted(std::vector<V> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The values of a row at size n: those added, the probes (a random half of
// them, since the earliest Adds sit shallowest in Sorvel's tree, and as many
// absent values, shuffled together) and a random tenth to remove.
template <class V>
struct Workload {
    std::vector<V> values;
    std::vector<V> probes;
    std::vector<V> doomed;
};

template <class V>
const Workload<V>& workload(std::size_t n) {
    static std::map<std::size_t, Workload<V>> made;
    auto [at, fresh] = made.try_emplace(n);
    Workload<V>& w = at->second;
    if (fresh) {
        w.values = distinct<V>(n, 31);
        w.probes = shuffled(w.values, 32);
        w.probes.resize(n / 2);
        const std::vector<V> absent = distinct<V>(n - n / 2, 33, w.values);
        w.probes.insert(w.probes.end(), absent.begin(), absent.end());
        w.probes = shuffled(std::move(w.probes), 34);
        w.doomed = shuffled(w.values, 35);
        w.doomed.resize(n / 10);
    }
    return w;
}

// ---- Time per operation ------------------------------------------------------------

enum class Op : std::uint8_t { Contains, Add, Remove };

// A block made and freed at once, which the compiler may not drop.
void allocate_and_free(std::size_t bytes) {
    void* block = std::malloc(bytes);
    benchmark::DoNotOptimize(block);
    std::free(block);
}

// Seconds of the operations on a contender of its own; `done` counts those
// that changed the set or found the value.
template <class C, class V>
double seconds_of(Op op, const Workload<V>& w, std::size_t& done) {
    auto set = std::make_unique<C>();
    if (op != Op::Add) {
        for (const V& v : w.values) {
            set->insert(v);
        }
    }
    // glibc merges the small blocks freed by earlier contenders at the next
    // request of a kilobyte or more: made here, untimed, rather than by the
    // contender that next asks for one (Sorvel's side structure, built when
    // a removal deepens the tree past its bound), which would pay for all.
    allocate_and_free(4096);
    std::size_t n = 0;
    const double start = bench::thread_seconds();
    switch (op) {
        case Op::Add:
            for (const V& v : w.values) {
                n += set->insert(v) ? 1 : 0;
            }
            break;
        case Op::Contains:
            for (const V& v : w.probes) {
                n += set->has(v) ? 1 : 0;
            }
            break;
        case Op::Remove:
            for (const V& v : w.doomed) {
                n += set->erase(v) ? 1 : 0;
            }
            break;
    }
    const double seconds = bench::thread_seconds() - start;
    done = n;
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// What a contender is to a row: its name, and its timing or its memory.
template <class Measure>
struct Entry {
    std::string_view name;
    bool ours;
    Measure measure;
};

// Ratios of every Sorvel contender's figure to every peer's.
template <class Measure>
void report_ratios(benchmark::State& state, const std::vector<Entry<Measure>>& entries,
                   const std::vector<double>& figures) {
    for (std::size_t a = 0; a < entries.size(); ++a) {
        for (std::size_t b = 0; entries[a].ours && b < entries.size(); ++b) {
            if (!entries[b].ours) {
                state.counters[std::string(entries[a].name) + "/" + std::string(entries[b].name)] =
                    figures[a] / figures[b];
            }
        }
    }
}

template <class V>
using Timing = double (*)(Op, const Workload<V>&, std::size_t&);

template <class V, class... Cs>
void compare(benchmark::State& state, Op op) {
    const std::vector<Entry<Timing<V>>> entries{{Cs::kName, Cs::kOurs, &seconds_of<Cs, V>}...};
    const Workload<V>& w = workload<V>(static_cast<std::size_t>(state.range(0)));
    const std::size_t ops = op == Op::Add ? w.values.size() : op == Op::Contains ? w.probes.size() : w.doomed.size();
    const std::size_t expected = op == Op::Contains ? w.values.size() / 2 : ops;
    std::vector<std::vector<double>> seconds(entries.size());
    std::size_t round = 0;
    for (auto _ : state) {
        double total = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t c = (round + i) % entries.size();
            std::size_t done = 0;
            seconds[c].push_back(entries[c].measure(op, w, done));
            total += seconds[c].back();
            if (done != expected) {
                state.SkipWithError((std::string(entries[c].name) + " gave another count than its peers").c_str());
                return;
            }
        }
        state.SetIterationTime(total);
        ++round;
    }
    std::vector<double> ns(entries.size());
    for (std::size_t c = 0; c < entries.size(); ++c) {
        ns[c] = median(seconds[c]) / static_cast<double>(ops) * 1e9;
        state.counters[std::string(entries[c].name) + "_ns"] = ns[c];
    }
    report_ratios(state, entries, ns);
}

// ---- Heap per held value ---------------------------------------------------------
// glibc's heap in use (mallinfo2) before the contender is made and after the
// pattern, per value it holds: allocator overhead counts for every contender
// alike. Against a fresh contender given the survivors in their insertion
// order, where the pattern removed anything.

constexpr std::string_view kPatterns[] = {
    "fresh",         // 10^6 random Adds
    "half_removed",  // the same, then a random half removed
    "sorted",        // 10^5 ascending Adds
    "thinned",       // 10^6 random Adds, then all but every 100th removed in ascending order
    "peak_removed",  // 20,000 random Adds, 2,000 ascending ones above them, those 2,000 removed
};

// A pattern's Adds in order, then its removes in order.
template <class V>
std::pair<std::vector<V>, std::vector<V>> script(std::size_t pattern) {
    std::pair<std::vector<V>, std::vector<V>> s;
    auto& [adds, removes] = s;
    if (pattern == 2) {
        adds = sorted(distinct<V>(100'000, 41));
    } else if (pattern == 4) {
        const std::vector<V> drawn = distinct<V>(22'000, 42);
        const std::vector<V> ascending = sorted(drawn);
        removes.assign(ascending.end() - 2'000, ascending.end());
        std::copy_if(drawn.begin(), drawn.end(), std::back_inserter(adds), [&](const V& v) { return v < removes[0]; });
        adds.insert(adds.end(), removes.begin(), removes.end());
    } else {
        adds = workload<V>(1'000'000).values;
    }
    if (pattern == 1) {
        removes = shuffled(adds, 43);
        removes.resize(adds.size() / 2);
    } else if (pattern == 3) {
        const std::vector<V> ascending = sorted(adds);
        for (std::size_t i = 0; i < ascending.size(); ++i) {
            if (i % 100 != 0) {
                removes.push_back(ascending[i]);
            }
        }
    }
    return s;
}

// Heap bytes per held value after the Adds and the removes; `held` is the
// count. Each measure runs in a thread of its own, which glibc serves from an
// arena apart from the main heap (the same arena each time: an ended
// thread's arena goes to the next), and malloc_trim first merges all that the
// last measure freed, so every measure starts on an empty arena. On the main
// heap, holed by the set-up of earlier rows, a request is often met by a free
// block up to 31 bytes larger, and the figures would follow the rows' order.
#if defined(__GLIBC__)
template <class C, class V>
double bytes_per_value(const std::vector<V>& adds, const std::vector<V>& removes, std::size_t& held) {
    double bytes = 0;
    malloc_trim(0);
    std::thread([&] {
        allocate_and_free(1);  // the thread's cache of freed blocks, made outside the measure
        const std::size_t before = bench::heap_in_use();
        auto set = std::make_unique<C>();
        for (const V& v : adds) {
            set->insert(v);
        }
        for (const V& v : removes) {
            set->erase(v);
        }
        held = set->size();
        bytes = static_cast<double>(bench::heap_in_use() - before) / static_cast<double>(held);
    }).join();
    return bytes;
}
#endif

template <class V>
using Memory = double (*)(const std::vector<V>&, const std::vector<V>&, std::size_t&);

template <class V, class... Cs>
void weigh(benchmark::State& state, std::size_t pattern) {
#if defined(__GLIBC__)
    const std::vector<Entry<Memory<V>>> entries{{Cs::kName, Cs::kOurs, &bytes_per_value<Cs, V>}...};
    const auto [adds, removes] = script<V>(pattern);
    std::vector<V> survivors;
    const std::unordered_set<V> gone(removes.begin(), removes.end());
    std::copy_if(adds.begin(), adds.end(), std::back_inserter(survivors),
                 [&](const V& v) { return !gone.contains(v); });
    const std::vector<V> none;
    for (auto _ : state) {
        std::vector<double> bytes(entries.size());
        for (std::size_t c = 0; c < entries.size(); ++c) {
            std::size_t held = 0;
            std::size_t fresh_held = 0;
            bytes[c] = entries[c].measure(adds, removes, held);
            const double fresh = removes.empty() ? bytes[c] : entries[c].measure(survivors, none, fresh_held);
            if (held != survivors.size() || (!removes.empty() && fresh_held != held)) {
                state.SkipWithError((std::string(entries[c].name) + " holds another count than the survivors").c_str());
                return;
            }
            state.counters[std::string(entries[c].name) + "_B"] = bytes[c];
            state.counters[std::string(entries[c].name) + "_vs_fresh"] = bytes[c] / fresh;
        }
        report_ratios(state, entries, bytes);
        state.counters["held"] = static_cast<double>(survivors.size());
    }
#else
    // mallinfo2 is glibc's: elsewhere there is no heap figure to take.
    state.SkipWithError("needs glibc's mallinfo2");
#endif
}

// ---- Rows ----------------------------------------------------------------------------
// BM_Peer_<kind>/<op>/n:<size> and BM_PeerMemory_<kind>/<pattern>. Strings
// are Added and looked up case-sensitively and case-folded by Sorvel; the
// peers compare exactly, and a std::set with the folding comparator stands
// beside the folded collection.

template <class V>
void time_row(benchmark::State& state, Op op) {
    if constexpr (is_string<V>) {
        compare<V, Sorvel<V, false>, Sorvel<V, false, false>, StdSet<V>, Btree<V>, FoldedSet>(state, op);
    } else {
        compare<V, Sorvel<V, false>, StdSet<V>, Btree<V>>(state, op);
    }
}

template <class V>
void memory_row(benchmark::State& state, std::size_t pattern) {
    weigh<V, Sorvel<V, false>, Sorvel<V, true>, StdSet<V>, Btree<V>>(state, pattern);
}

template <class V>
void register_rows(std::string_view kind) {
    constexpr std::pair<std::string_view, Op> kOps[] = {
        {"Contains", Op::Contains}, {"Add", Op::Add}, {"Remove", Op::Remove}};
    for (const auto& [name, op] : kOps) {
        const std::string row = "BM_Peer_" + std::string(kind) + "/" + std::string(name);
        benchmark::RegisterBenchmark(row.c_str(), &time_row<V>, op)
            ->ArgName("n")
            ->Arg(100'000)
            ->Arg(1'000'000)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (std::size_t p = 0; p < std::size(kPatterns); ++p) {
        const std::string row = "BM_PeerMemory_" + std::string(kind) + "/" + std::string(kPatterns[p]);
        benchmark::RegisterBenchmark(row.c_str(), &memory_row<V>, p)->Iterations(1)->Unit(benchmark::kMillisecond);
    }
}

[[maybe_unused]] const bool g_registered =
    (register_rows<std::int32_t>("Integers"), register_rows<std::string>("Strings"), true);

}  // namespace
