// Sorvel beside its peers, one benchmark template instantiated for each
// peer and kind of value: integers, floats, and strings case-sensitive and
// folded. The peers: the collections called directly (with the side index,
// and with plain descents), std::set, absl::btree_set, an order-statistics
// pair (a std::map from value to insertion number beside a policy-based tree
// over the insertion numbers) for positions, and Sorvel through its exports
// as a host drives it: the library linked in ("exported") and, side by side
// in the same run, the one whose path SORVEL_BENCH_LIBRARY names ("loaded").
//
// BM_Peer_<kind>/<op>/<peer>/n:<size>: time per operation (per_op). An
// iteration runs the operations on as many fresh instances of the size as
// make about 10^5 of them; each instance is built, and freed, untimed.
// BM_PeerMemory_<kind>/<pattern>/<peer>: heap bytes per held value.
#include <absl/container/btree_set.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bench_fields.hpp"
#include "simulated_host.hpp"

namespace {

using namespace sorvel;
using bench::Held;
using simulated::Param;
using simulated::word;

// ---- Kinds of values -------------------------------------------------------------
// A kind names its value type, its case mode and the events a host sends.

struct Events {
    std::string_view add, remove, contains, index_of, element_at, size;
};

struct Integers {
    using V = std::int32_t;
    static constexpr bool kCaseSensitive = true;
    static constexpr std::string_view kName = "Integers";
    static constexpr Events kEvents{"Add Integer: %0",        "Remove Integer: %0", "%o: Contains Integer: %0",
                                    "IndexOfIntegerElement(", "IntegerElementAt(",  "IntegersSize("};
};

struct Floats {
    using V = float;
    static constexpr bool kCaseSensitive = true;
    static constexpr std::string_view kName = "Floats";
    static constexpr Events kEvents{"Add Float: %0",        "Remove Float: %0", "%o: Contains Float: %0",
                                    "IndexOfFloatElement(", "FloatElementAt(",  "FloatsSize("};
};

template <bool kSensitive>
struct StringsIn {
    using V = std::string;
    static constexpr bool kCaseSensitive = kSensitive;
    static constexpr std::string_view kName = kSensitive ? "Strings" : "FoldedStrings";
    static constexpr Events kEvents{"Add String: %0",        "Remove String: %0", "%o: Contains String: %0",
                                    "IndexOfStringElement(", "StringElementAt$(", "StringsSize("};
};
using Strings = StringsIn<true>;
using FoldedStrings = StringsIn<false>;

template <class K>
using Stored = std::conditional_t<std::is_same_v<typename K::V, std::string>, char*, typename K::V>;

// The order of the standard peers: the library's folding where it folds.
template <class K>
using Order = std::conditional_t<K::kCaseSensitive, std::less<typename K::V>, bench::Folded>;

// A value read back, as a word to keep from the optimiser.
word as_word(std::int32_t v) {
    return v;
}
word as_word(float v) {
    return static_cast<word>(std::bit_cast<std::uint32_t>(v));
}
word as_word(const char* v) {
    return reinterpret_cast<word>(v);
}
word as_word(const std::string& v) {
    return as_word(v.c_str());
}

// ---- Peers --------------------------------------------------------------------------
// One interface: insert, has, erase, and where kPositions, index_of and
// element_at (the value's word, 0 out of range). A peer is made knowing
// whether its row asks for positions.

template <class K, bool kSide = true, bool kIndex = false>
class Sorvel {
public:
    using V = typename K::V;
    static constexpr std::string_view kName = !kSide ? "sorvel_plain" : kIndex ? "sorvel_index" : "sorvel";
    static constexpr bool kPositions = kSide;

    explicit Sorvel(bool positions) : held_(positions || kIndex, kSide, K::kCaseSensitive) {}
    void insert(const V& v) { held_.add(v); }
    bool has(const V& v) { return held_.contains(v); }
    void erase(const V& v) { held_.remove(v); }
    std::int32_t index_of(const V& v) { return held_.position_of(v); }
    word element_at(std::int32_t p) {
        const auto* node = held_.at(p);
        return node == nullptr ? 0 : as_word(node->value);
    }
    std::size_t size() const { return held_.size(); }

private:
    Held<Stored<K>> held_;
};

template <class K, class Set>
class SetPeer {
public:
    using V = typename K::V;
    static constexpr bool kPositions = false;

    explicit SetPeer(bool) {}
    void insert(const V& v) { set_.insert(v); }
    bool has(const V& v) const { return set_.find(v) != set_.end(); }
    void erase(const V& v) { set_.erase(v); }
    std::int32_t index_of(const V&) { return -1; }
    word element_at(std::int32_t) { return 0; }
    std::size_t size() const { return set_.size(); }

private:
    Set set_;
};

template <class K>
struct StdSet : SetPeer<K, std::set<typename K::V, Order<K>>> {
    using SetPeer<K, std::set<typename K::V, Order<K>>>::SetPeer;
    static constexpr std::string_view kName = "set";
};

template <class K>
struct Btree : SetPeer<K, absl::btree_set<typename K::V, Order<K>>> {
    using SetPeer<K, absl::btree_set<typename K::V, Order<K>>>::SetPeer;
    static constexpr std::string_view kName = "btree";
};

// Positions as the insertion order defines them: the map gives a value's
// insertion number, the tree the rank of that number among those held.
template <class K>
class OrderStatistics {
public:
    using V = typename K::V;
    static constexpr std::string_view kName = "ostat";
    static constexpr bool kPositions = true;

    explicit OrderStatistics(bool) {}
    void insert(const V& v) {
        const auto [at, added] = numbers_.try_emplace(v, next_);
        if (added) {
            ranks_.insert({next_++, &at->first});
        }
    }
    bool has(const V& v) const { return numbers_.find(v) != numbers_.end(); }
    void erase(const V& v) {
        if (const auto at = numbers_.find(v); at != numbers_.end()) {
            ranks_.erase(at->second);
            numbers_.erase(at);
        }
    }
    std::int32_t index_of(const V& v) const {
        const auto at = numbers_.find(v);
        return at == numbers_.end() ? -1 : static_cast<std::int32_t>(ranks_.order_of_key(at->second));
    }
    word element_at(std::int32_t p) const {
        const auto at = ranks_.find_by_order(static_cast<std::size_t>(p));
        return at == ranks_.end() ? 0 : as_word(*at->second);
    }
    std::size_t size() const { return numbers_.size(); }

private:
    std::map<V, std::uint32_t, Order<K>> numbers_;
    __gnu_pbds::tree<std::uint32_t, const V*, std::less<std::uint32_t>, __gnu_pbds::rb_tree_tag,
                     __gnu_pbds::tree_order_statistics_node_update>
        ranks_;
    std::uint32_t next_ = 0;
};

// ---- Sorvel through its exports ------------------------------------------------------

// The library SORVEL_BENCH_LIBRARY names, loaded once; its rows exist only
// when the variable is set.
struct LoadedLibrary {
    std::shared_ptr<simulated::Library> library;
    std::string error;
};

const LoadedLibrary& loaded_library() {
    static const LoadedLibrary loaded = [] {
        const char* path = std::getenv("SORVEL_BENCH_LIBRARY");
        try {
            return path == nullptr ? LoadedLibrary{} : LoadedLibrary{simulated::Library::load(path), {}};
        } catch (const std::exception& e) {
            return LoadedLibrary{nullptr, e.what()};
        }
    }();
    return loaded;
}

const catalogue::Event& event_of(std::string_view display) {
    return *std::find_if(catalogue::kEvents.begin(), catalogue::kEvents.end(),
                         [&](const catalogue::Event& e) { return e.display == display; });
}

void set_param(Param& p, std::int32_t v) {
    p = Param::of(v);
}
void set_param(Param& p, float v) {
    p = Param::of(v);
}
void set_param(Param& p, const std::string& v) {
    p.kind = Param::Kind::string;
    p.text = v;  // into the capacity already there: no allocation per call
}

// One instance of a host of its own, over the library linked in or loaded.
template <class K, bool kLoaded>
class Exported {
public:
    using V = typename K::V;
    static constexpr std::string_view kName = kLoaded ? "loaded" : "exported";
    static constexpr bool kPositions = true;

    static const char* unavailable() {
        const LoadedLibrary& l = loaded_library();
        return !kLoaded || l.library ? nullptr : l.error.empty() ? "SORVEL_BENCH_LIBRARY is not set" : l.error.c_str();
    }

    explicit Exported(bool positions)
        : host_(library()), instance_(host_.create(K::kCaseSensitive ? 1 : 0, positions ? 1 : 0)) {}
    void insert(const V& v) { call(add_, v); }
    bool has(const V& v) { return call(contains_, v) != 0; }
    void erase(const V& v) { call(remove_, v); }
    std::int32_t index_of(const V& v) { return static_cast<std::int32_t>(call(index_of_, v)); }
    word element_at(std::int32_t p) { return call(element_at_, p); }
    std::size_t size() { return static_cast<std::size_t>(host_.event(instance_, K::kEvents.size)); }

private:
    static std::shared_ptr<simulated::Library> library() {
        static const auto linked = simulated::Library::linked_in();
        return kLoaded ? loaded_library().library : linked;
    }

    template <class A>
    word call(const catalogue::Event& e, const A& arg) {
        set_param(params_[0], arg);
        const word result = host_.handle(instance_, e.kind, e.number, params_);
        host_.clear_calls();  // the host records every routine call
        return result;
    }

    simulated::Host host_;
    simulated::Instance& instance_;
    std::vector<Param> params_{Param{}};
    const catalogue::Event& add_ = event_of(K::kEvents.add);
    const catalogue::Event& remove_ = event_of(K::kEvents.remove);
    const catalogue::Event& contains_ = event_of(K::kEvents.contains);
    const catalogue::Event& index_of_ = event_of(K::kEvents.index_of);
    const catalogue::Event& element_at_ = event_of(K::kEvents.element_at);
};

// ---- Workloads ------------------------------------------------------------------------

// The values of a row at size n: those added; the probes, a random half of
// them (the earliest Adds sit shallowest in Sorvel's tree) and as many absent
// values, shuffled together; a random tenth to remove; n random positions.
template <class V>
struct Workload {
    std::vector<V> values;
    std::vector<V> probes;
    std::vector<V> doomed;
    std::vector<std::int32_t> positions;
};

template <class V>
const Workload<V>& workload(std::size_t n) {
    static std::map<std::size_t, Workload<V>> made;
    auto [at, fresh] = made.try_emplace(n);
    Workload<V>& w = at->second;
    if (fresh) {
        w.values = bench::distinct<V>(n, 31);
        w.probes = bench::shuffled(w.values, 32);
        w.probes.resize(n / 2);
        const std::vector<V> absent = bench::distinct<V>(n - n / 2, 33, w.values);
        w.probes.insert(w.probes.end(), absent.begin(), absent.end());
        w.probes = bench::shuffled(std::move(w.probes), 34);
        w.doomed = bench::shuffled(w.values, 35);
        w.doomed.resize(n / 10);
        for (const std::int32_t r : bench::random_values<std::int32_t>(n, 36)) {
            w.positions.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(r) % n));
        }
    }
    return w;
}

// ---- Time per operation -------------------------------------------------------------------

enum class Op : std::uint8_t { Add, Contains, Remove, IndexOf, ElementAt };

constexpr std::pair<std::string_view, Op> kOps[] = {{"Add", Op::Add},
                                                    {"Contains", Op::Contains},
                                                    {"Remove", Op::Remove},
                                                    {"IndexOf", Op::IndexOf},
                                                    {"ElementAt", Op::ElementAt}};

constexpr std::size_t kOpsPerIteration = 100'000;

// The operations of a row on one instance: the count of values found for
// Contains and IndexOf, the sum of the words read for ElementAt.
template <class P, class V>
void insert_all(P& peer, const std::vector<V>& values) {
    for (const V& v : values) {
        peer.insert(v);
    }
}

template <class P, class V>
std::int64_t play(P& peer, Op op, const Workload<V>& w) {
    std::int64_t seen = 0;
    switch (op) {
        case Op::Add: insert_all(peer, w.values); break;
        case Op::Contains:
            for (const V& v : w.probes) {
                seen += peer.has(v) ? 1 : 0;
            }
            break;
        case Op::Remove:
            for (const V& v : w.doomed) {
                peer.erase(v);
            }
            break;
        case Op::IndexOf:
            for (const V& v : w.probes) {
                seen += peer.index_of(v) >= 0 ? 1 : 0;
            }
            break;
        case Op::ElementAt:
            for (const std::int32_t p : w.positions) {
                seen += peer.element_at(p);
            }
            break;
    }
    return seen;
}

template <class V>
std::size_t ops_of(Op op, const Workload<V>& w) {
    return op == Op::Add ? w.values.size() : op == Op::Remove ? w.doomed.size() : w.probes.size();
}

// Whether the instances ended as the row expects.
template <class P, class V>
bool as_expected(std::vector<std::unique_ptr<P>>& peers, Op op, const Workload<V>& w, std::int64_t found) {
    const std::size_t held = w.values.size() - (op == Op::Remove ? w.doomed.size() : 0);
    const bool sizes = std::all_of(peers.begin(), peers.end(), [&](auto& p) { return p->size() == held; });
    const bool finds = op == Op::Contains || op == Op::IndexOf;
    return sizes && (!finds || found == static_cast<std::int64_t>(w.values.size() / 2));
}

// Times the row on its instances; whether they ended as the row expects.
template <class P, class V>
bool time_instances(benchmark::State& state, Op op, const Workload<V>& w, std::size_t copies) {
    std::vector<std::unique_ptr<P>> peers;
    const auto make = [&] {
        peers.clear();
        for (std::size_t i = 0; i < copies; ++i) {
            peers.push_back(std::make_unique<P>(op == Op::IndexOf || op == Op::ElementAt));
            if (op != Op::Add) {
                insert_all(*peers.back(), w.values);
            }
        }
        // glibc merges the small blocks freed by the last instances at the
        // next request of a kilobyte or more: made here, untimed, rather than
        // in the row's first growth of a side index, which would pay for all.
        bench::allocate_and_free(4096);
    };
    const bool changes = op == Op::Add || op == Op::Remove;
    if (!changes) {
        make();
    }
    std::int64_t seen = 0;
    for (auto _ : state) {
        if (changes) {
            state.PauseTiming();
            make();
            state.ResumeTiming();
        }
        for (auto& p : peers) {
            seen = play(*p, op, w);
            benchmark::DoNotOptimize(seen);
        }
    }
    return as_expected(peers, op, w, seen);
}

template <class P>
void BM_Op(benchmark::State& state, Op op) {
    using V = typename P::V;
    if constexpr (requires { P::unavailable(); }) {
        if (const char* why = P::unavailable(); why != nullptr) {
            state.SkipWithError(why);
            return;
        }
    }
    const Workload<V>& w = workload<V>(static_cast<std::size_t>(state.range(0)));
    const std::size_t copies = std::max<std::size_t>(1, kOpsPerIteration / w.values.size());
    bool expected = false;
    // In an arena of its own: the instances are placed as this row alone
    // makes them, not in the holes that making the values and earlier rows
    // left in the main heap, which would follow the rows' order.
    bench::in_own_arena([&] { expected = time_instances<P>(state, op, w, copies); });
    if (!expected) {
        state.SkipWithError("the instances hold or found other counts than the row's values");
    }
    const auto ops = static_cast<double>(state.iterations() * copies * ops_of(op, w));
    state.counters["per_op"] = benchmark::Counter(ops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<std::int64_t>(ops));
}

// ---- Heap per held value -----------------------------------------------------------------
// Against a fresh peer given the survivors in their insertion order, where
// the pattern removed anything.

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
        adds = bench::sorted(bench::distinct<V>(100'000, 41));
    } else if (pattern == 4) {
        const std::vector<V> drawn = bench::distinct<V>(22'000, 42);
        const std::vector<V> ascending = bench::sorted(drawn);
        removes.assign(ascending.end() - 2'000, ascending.end());
        std::copy_if(drawn.begin(), drawn.end(), std::back_inserter(adds), [&](const V& v) { return v < removes[0]; });
        adds.insert(adds.end(), removes.begin(), removes.end());
    } else {
        adds = workload<V>(1'000'000).values;
    }
    if (pattern == 1) {
        removes = bench::shuffled(adds, 43);
        removes.resize(adds.size() / 2);
    } else if (pattern == 3) {
        const std::vector<V> ascending = bench::sorted(adds);
        for (std::size_t i = 0; i < ascending.size(); ++i) {
            if (i % 100 != 0) {
                removes.push_back(ascending[i]);
            }
        }
    }
    return s;
}

template <class P, class V>
double bytes_after(const std::vector<V>& adds, const std::vector<V>& removes, std::size_t& held) {
    return bench::heap_per_value(
        [&] {
            auto peer = std::make_unique<P>(false);
            insert_all(*peer, adds);
            for (const V& v : removes) {
                peer->erase(v);
            }
            return peer;
        },
        held);
}

template <class P>
void BM_Memory(benchmark::State& state, std::size_t pattern) {
    using V = typename P::V;
    if (!bench::kHeapKnown) {
        state.SkipWithError("needs glibc's mallinfo2");
        return;
    }
    const auto [adds, removes] = script<V>(pattern);
    const std::unordered_set<V> gone(removes.begin(), removes.end());
    std::vector<V> survivors;
    std::copy_if(adds.begin(), adds.end(), std::back_inserter(survivors),
                 [&](const V& v) { return !gone.contains(v); });
    for (auto _ : state) {
        std::size_t held = 0;
        std::size_t fresh_held = survivors.size();
        const double bytes = bytes_after<P>(adds, removes, held);
        const double fresh = removes.empty() ? bytes : bytes_after<P>(survivors, {}, fresh_held);
        if (held != survivors.size() || fresh_held != held) {
            state.SkipWithError("the peer holds another count than the survivors");
            return;
        }
        state.counters["bytes_per_value"] = bytes;
        state.counters["vs_fresh"] = bytes / fresh;
        state.counters["held"] = static_cast<double>(held);
    }
}

// ---- Rows ---------------------------------------------------------------------------------

constexpr std::int64_t kExportedSizes[] = {100, 1'000, 10'000};
constexpr std::int64_t kSizes[] = {100, 1'000, 10'000, 100'000, 1'000'000};

template <class K, class P>
void time_rows(std::span<const std::int64_t> sizes) {
    for (const auto& [op_name, op] : kOps) {
        if (!P::kPositions && (op == Op::IndexOf || op == Op::ElementAt)) {
            continue;
        }
        const std::string row =
            "BM_Peer_" + std::string(K::kName) + "/" + std::string(op_name) + "/" + std::string(P::kName);
        auto* b = benchmark::RegisterBenchmark(row.c_str(), &BM_Op<P>, op)->ArgName("n");
        for (const std::int64_t n : sizes) {
            b->Arg(n);
        }
    }
}

template <class K, class... Ps>
void memory_rows() {
    for (std::size_t p = 0; p < std::size(kPatterns); ++p) {
        const std::string row = "BM_PeerMemory_" + std::string(K::kName) + "/" + std::string(kPatterns[p]) + "/";
        (benchmark::RegisterBenchmark((row + std::string(Ps::kName)).c_str(), &BM_Memory<Ps>, p)
             ->Iterations(1)
             ->Unit(benchmark::kMillisecond),
         ...);
    }
}

template <class K>
void register_kind() {
    time_rows<K, Sorvel<K>>(kSizes);
    time_rows<K, Sorvel<K, false>>(kSizes);
    time_rows<K, StdSet<K>>(kSizes);
    time_rows<K, Btree<K>>(kSizes);
    time_rows<K, OrderStatistics<K>>(kSizes);
    time_rows<K, Exported<K, false>>(kExportedSizes);
    if (std::getenv("SORVEL_BENCH_LIBRARY") != nullptr) {
        time_rows<K, Exported<K, true>>(kExportedSizes);
    }
}

[[maybe_unused]] const bool g_registered = [] {
    register_kind<Integers>();
    register_kind<Floats>();
    register_kind<Strings>();
    register_kind<FoldedStrings>();
    memory_rows<Integers, Sorvel<Integers>, Sorvel<Integers, true, true>, Sorvel<Integers, false>, StdSet<Integers>,
                Btree<Integers>, OrderStatistics<Integers>>();
    memory_rows<Strings, Sorvel<Strings>, Sorvel<Strings, true, true>, Sorvel<Strings, false>, StdSet<Strings>,
                Btree<Strings>, OrderStatistics<Strings>>();
    return true;
}();

}  // namespace
