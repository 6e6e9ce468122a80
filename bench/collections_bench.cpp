// Collections against the standard library's ordered sets: adding and
// looking up a million values, removing from a million-value tree (against
// removal that re-inserts each moved subtree from the root, as the steps are
// first written down), and the heap a held value costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_fields.hpp"
#include "collections/collections.hpp"

namespace {

using namespace sorvel;

constexpr std::size_t kValues = 1'000'000;

const std::vector<std::int32_t>& random_integers() {
    static const std::vector<std::int32_t> values = bench::random_ints(kValues, 20240601);
    return values;
}

const std::vector<std::string>& random_strings() {
    // Built once like the integers, from the printable alphabet in bench_fields, under its own
    // seed so the two sets of draws are unrelated.
    static const std::vector<std::string> values = bench::random_strings(kValues, 20240602, bench::kPrintable);
    return values;
}

template <class T>
std::vector<T> shuffled(const std::vector<T>& values, std::uint32_t seed) {
    // The input is copied, not shuffled in place, because the callers pass the shared static
    // vectors. A fixed seed gives the same order on every run with one standard library.
    std::vector<T> out = values;
    std::shuffle(out.begin(), out.end(), std::mt19937(seed));
    return out;
}

using test::Holder;

void fill(Holder<std::int32_t>& f, const std::vector<std::int32_t>& values) {
    // The view writes through to the holder: later reads of f.count and f.root see these adds.
    IntegerCollection c = f.view();
    for (const std::int32_t v : values) {
        add(c, v);
    }
}

void fill(Holder<char*>& f, const std::vector<std::string>& values, bool case_sensitive) {
    StringCollection c = f.view();
    for (const std::string& s : values) {
        AddStringValue(c, s.c_str(), case_sensitive);
    }
}

// ---- Add -------------------------------------------------------------------

void BM_Add_Integers_Sorvel(benchmark::State& state) {
    const auto& values = random_integers();
    // Arg(0) and Arg(1) run the same adds with the holder's index off and then on.
    const bool with_index = state.range(0) != 0;
    for (auto _ : state) {
        Holder<std::int32_t> f(with_index, true);
        fill(f, values);
        // The fixed seed hands every benchmark and every run the same million values, built once
        // on first use because the function-local static is initialised a single time.
        benchmark::DoNotOptimize(f.count);
        // Clearing happens with timing paused, so each timed iteration holds only the million adds
        // into a fresh holder.
        state.PauseTiming();
        {
            IntegerCollection c = f.view();
            clear(c);
        }
        state.ResumeTiming();
    }
    // Items are the adds done: three iterations, for example, count 3 × 1,000,000 = 3,000,000.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Add_Integers_Sorvel)->ArgName("index")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Add_Integers_StdSet(benchmark::State& state) {
    const auto& values = random_integers();
    for (auto _ : state) {
        // The set lives on the heap so that its teardown can run while timing is paused; a set on
        // the stack would be destroyed at the end of the loop body, inside the timed part.
        auto* set = new std::set<std::int32_t>();
        for (const std::int32_t v : values) {
            set->insert(v);
        }
        benchmark::DoNotOptimize(set->size());
        state.PauseTiming();
        delete set;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Add_Integers_StdSet)->Unit(benchmark::kMillisecond);

void BM_Add_Strings_Sorvel(benchmark::State& state) {
    const auto& values = random_strings();
    // Arg(1) adds case-sensitively, Arg(0) without, with the same strings in both.
    const bool case_sensitive = state.range(0) != 0;
    for (auto _ : state) {
        Holder<char*> f(false, true);
        fill(f, values, case_sensitive);
        benchmark::DoNotOptimize(f.count);
        state.PauseTiming();
        {
            StringCollection c = f.view();
            clear(c);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Add_Strings_Sorvel)->ArgName("case_sensitive")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Add_Strings_StdSet(benchmark::State& state) {
    const auto& values = random_strings();
    for (auto _ : state) {
        auto* set = new std::set<std::string>();
        for (const std::string& s : values) {
            set->insert(s);
        }
        benchmark::DoNotOptimize(set->size());
        state.PauseTiming();
        delete set;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Add_Strings_StdSet)->Unit(benchmark::kMillisecond);

// ---- Contains --------------------------------------------------------------
// Every value looked up once, in an order unrelated to the adds; half of the
// probes are absent.

template <class T>
std::vector<T> probes_for(const std::vector<T>& held, const std::vector<T>& absent) {
    // Takes the first half of each list and shuffles the whole with seed 7: a million held and a
    // million absent values give 500,000 + 500,000 probes, in an order unrelated to the adds.
    std::vector<T> probes(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held.size() / 2));
    probes.insert(probes.end(), absent.begin(), absent.begin() + static_cast<std::ptrdiff_t>(absent.size() / 2));
    return shuffled(probes, 7);
}

const std::vector<std::int32_t>& integer_probes() {
    static const std::vector<std::int32_t> probes = [] {
        // The other half comes from a second draw under seed 99, not from the added values.
        return probes_for(random_integers(), bench::random_ints(kValues, 99));
    }();
    return probes;
}

const std::vector<std::string>& string_probes() {
    static const std::vector<std::string> probes = [] {
        std::vector<std::string> absent = random_strings();
        for (auto& s : absent) {
            // One byte longer and '~' at both ends: held only by a
            // one-in-94^7 coincidence.
            s += '~';
            s[0] = '~';
        }
        return probes_for(random_strings(), absent);
    }();
    return probes;
}

void BM_Contains_Integers_Sorvel(benchmark::State& state) {
    Holder<std::int32_t> f(false, true);
    // The fill happens before bench::time_contains receives the state, so only the lookups are
    // measured.
    fill(f, random_integers());
    const IntegerCollection c = f.view();
    const auto& probes = integer_probes();
    bench::time_contains(state, c, probes);
}
BENCHMARK(BM_Contains_Integers_Sorvel)->Unit(benchmark::kMillisecond);

void BM_Contains_Integers_StdSet(benchmark::State& state) {
    const auto& values = random_integers();
    // Built from the range outright; repeated values collapse to one element.
    const std::set<std::int32_t> set(values.begin(), values.end());
    const auto& probes = integer_probes();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const std::int32_t v : probes) {
            // The hits are summed and passed to DoNotOptimize so that the lookups cannot be
            // discarded as unused.
            found += set.count(v);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * probes.size()));
}
BENCHMARK(BM_Contains_Integers_StdSet)->Unit(benchmark::kMillisecond);

void BM_Contains_Strings_Sorvel(benchmark::State& state) {
    const bool case_sensitive = state.range(0) != 0;
    Holder<char*> f(false, true);
    // The same case flag is given to the fill and to every lookup below.
    fill(f, random_strings(), case_sensitive);
    const StringCollection c = f.view();
    const auto& probes = string_probes();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const std::string& s : probes) {
            found += contains(c, s.c_str(), case_sensitive) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * probes.size()));
}
BENCHMARK(BM_Contains_Strings_Sorvel)->ArgName("case_sensitive")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Contains_Strings_StdSet(benchmark::State& state) {
    const auto& values = random_strings();
    const std::set<std::string> set(values.begin(), values.end());
    const auto& probes = string_probes();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const std::string& s : probes) {
            found += set.count(s);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * probes.size()));
}
BENCHMARK(BM_Contains_Strings_StdSet)->Unit(benchmark::kMillisecond);

// ---- Remove ----------------------------------------------------------------
// The literal removal: a tree of its own, built with the same adds so that it
// starts from the library's shape, where each moved subtree is re-inserted by
// walking down from the root. Kept here, apart from the library, as the
// yardstick the library's removal is measured against.

class LiteralIntegerTree {
public:
    // A plain binary-tree node; every node is owned by the tree and freed by its destructor.
    struct Node {
        std::int32_t value;
        Node* left;
        Node* right;
    };

    LiteralIntegerTree() = default;
    LiteralIntegerTree(const LiteralIntegerTree&) = delete;
    LiteralIntegerTree& operator=(const LiteralIntegerTree&) = delete;
    // Frees nodes with an explicit stack instead of recursion, since an unbalanced tree can be as
    // deep as its node count. Null children are pushed too and skipped when popped.
    ~LiteralIntegerTree() {
        std::vector<Node*> pending{root_};
        while (!pending.empty()) {
            Node* n = pending.back();
            pending.pop_back();
            if (n != nullptr) {
                pending.push_back(n->left);
                pending.push_back(n->right);
                delete n;
            }
        }
    }

    const Node* root() const { return root_; }

    // An unbalanced insert: greater values go right, all others left, and a value already held
    // leaves the tree unchanged. It must place nodes as the library's add does, or removals_agree
    // fails before any removal.
    void add(std::int32_t p) {
        Node* fresh = new Node{p, nullptr, nullptr};
        Node** link = &root_;
        while (*link != nullptr) {
            if (p == (*link)->value) {
                delete fresh;
                return;
            }
            link = p > (*link)->value ? &(*link)->right : &(*link)->left;
        }
        *link = fresh;
    }

    // A removed node's subtrees are hung back whole, each at the empty link found by walking from
    // the root with the subtree's top value. Example: root 2 with right child 5, where 5 has
    // children 3 and 8. Removing 5 empties 2's right link, 3 is hung there, and then 8 walks 2, 3
    // and lands right of 3.
    void remove(std::int32_t p) {
        // An empty tree has nothing to remove.
        if (root_ == nullptr) {
            return;
        }
        Node* removed = nullptr;
        if (root_->value == p) {
            removed = root_;
            root_ = nullptr;
            // The left child takes the root's place, so reinsert always starts from a non-null
            // root.
            if (removed->left != nullptr) {
                root_ = removed->left;
                if (removed->right != nullptr) {
                    reinsert(removed->right);
                }
            } else {
                root_ = removed->right;
            }
        } else {
            Node* parent = root_;
            Node** followed = nullptr;
            for (;;) {
                followed = p > parent->value ? &parent->right : &parent->left;
                // The value is absent: nothing is unlinked and nothing is freed.
                if (*followed == nullptr) {
                    return;
                }
                if ((*followed)->value == p) {
                    break;
                }
                parent = *followed;
            }
            removed = *followed;
            *followed = nullptr;
            // The left subtree goes back first, then the right; swapping these would give another
            // shape than the library's and fail the check in removals_agree.
            if (removed->left != nullptr) {
                reinsert(removed->left);
            }
            if (removed->right != nullptr) {
                reinsert(removed->right);
            }
        }
        delete removed;
    }

private:
    // Only the subtree's top value steers the walk. Every value in the subtree lies in the range
    // the removed node covered, so hanging it whole keeps the search order. It needs a non-null
    // root, which both callers guarantee.
    void reinsert(Node* subtree) {
        Node* at = root_;
        for (;;) {
            Node*& link = subtree->value > at->value ? at->right : at->left;
            if (link == nullptr) {
                link = subtree;
                return;
            }
            at = link;
        }
    }

    // Owns every node reachable from it.
    Node* root_ = nullptr;
};

// Pre-order comparison of two trees' values and links, without recursion.
template <class A, class B>
bool same_shape(const A* a, const B* b) {
    // Works for any two node types that have value, left and right members, such as the library's
    // nodes and Node here. A pair with one side null and the other not means the shapes differ.
    std::vector<std::pair<const A*, const B*>> pending{{a, b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if ((x == nullptr) != (y == nullptr)) {
            return false;
        }
        if (x == nullptr) {
            continue;
        }
        if (x->value != y->value) {
            return false;
        }
        pending.emplace_back(x->left, y->left);
        pending.emplace_back(x->right, y->right);
    }
    return true;
}

// The first `size` random integers are added; a tenth of them, in another
// order, are removed.
struct RemovalRun {
    std::vector<std::int32_t> adds;
    std::vector<std::int32_t> removes;
};

const RemovalRun& removal_run(std::size_t size) {
    // Runs already built are found by a linear search on their size.
    static std::vector<std::pair<std::size_t, RemovalRun>> runs;
    for (const auto& [n, run] : runs) {
        if (n == size) {
            return run;
        }
    }
    RemovalRun run;
    // The adds are a prefix of the shared million integers, so a size of 20,000 uses their first
    // 20,000.
    run.adds.assign(random_integers().begin(), random_integers().begin() + static_cast<std::ptrdiff_t>(size));
    run.removes = shuffled(run.adds, 11);
    // The removals are the adds reshuffled with seed 11 and cut to a tenth: 20,000 adds give 2,000
    // removals and a million give 100,000. Each one was added.
    run.removes.resize(size / 10);
    runs.emplace_back(size, std::move(run));
    return runs.back().second;
}

// Both trees are built in every iteration of both contenders, node by node
// alternately, so that each finds the heap and its nodes' placement alike:
// removal is bound by cache misses along the path, and placement would
// otherwise weigh more than the removal steps themselves.
struct BothTrees {
    Holder<std::int32_t> library;
    LiteralIntegerTree literal;

    // Only the library tree takes the index flag; the literal tree has no index.
    BothTrees(const std::vector<std::int32_t>& adds, bool with_index) : library(with_index, true) {
        IntegerCollection c = library.view();
        for (const std::int32_t v : adds) {
            add(c, v);
            literal.add(v);
        }
    }
};

// Once per size, untimed: both removals end in the same shape.
bool removals_agree(std::size_t size) {
    const RemovalRun& run = removal_run(size);
    // Built without an index whatever the benchmark's index setting. A mismatch here already shows
    // a difference in the adds, before any removal.
    BothTrees trees(run.adds, false);
    if (!same_shape(trees.library.root, trees.literal.root())) {
        return false;
    }
    IntegerCollection c = trees.library.view();
    for (const std::int32_t v : run.removes) {
        remove(c, v);
        trees.literal.remove(v);
    }
    return same_shape(trees.library.root, trees.literal.root());
}

void BM_Remove_Integers_Sorvel(benchmark::State& state) {
    // range(0) is the tree size and range(1) the index flag, as registered in the Args lists
    // below.
    const auto size = static_cast<std::size_t>(state.range(0));
    const bool with_index = state.range(1) != 0;
    if (!removals_agree(size)) {
        state.SkipWithError("the library's removal and the literal one end in different shapes");
        return;
    }
    const RemovalRun& run = removal_run(size);
    for (auto _ : state) {
        // Building both trees is untimed, so each timed iteration holds only the removals.
        state.PauseTiming();
        auto* trees = new BothTrees(run.adds, with_index);
        IntegerCollection c = trees->library.view();
        state.ResumeTiming();
        for (const std::int32_t v : run.removes) {
            remove(c, v);
        }
        benchmark::DoNotOptimize(trees->library.count);
        state.PauseTiming();
        delete trees;
        state.ResumeTiming();
    }
    // Items are the removals done: five iterations of 100,000 count 500,000.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * run.removes.size()));
}
BENCHMARK(BM_Remove_Integers_Sorvel)
    ->ArgNames({"size", "index"})
    ->Args({1'000'000, 0})
    ->Args({20'000, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
// Each removal also closes the gap in an index of up to a million entries,
// seconds per run: one run is enough.
BENCHMARK(BM_Remove_Integers_Sorvel)
    ->ArgNames({"size", "index"})
    ->Args({1'000'000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Remove_Integers_Literal(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    if (!removals_agree(size)) {
        state.SkipWithError("the library's removal and the literal one end in different shapes");
        return;
    }
    const RemovalRun& run = removal_run(size);
    for (auto _ : state) {
        state.PauseTiming();
        // Built with the index off, as in the library's index-0 runs, so both contenders start
        // from the same heap placement.
        auto* trees = new BothTrees(run.adds, false);
        state.ResumeTiming();
        for (const std::int32_t v : run.removes) {
            trees->literal.remove(v);
        }
        benchmark::DoNotOptimize(trees->literal.root());
        state.PauseTiming();
        delete trees;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * run.removes.size()));
}
BENCHMARK(BM_Remove_Integers_Literal)
    ->ArgNames({"size"})
    ->Arg(1'000'000)
    ->Arg(20'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// ---- Memory ----------------------------------------------------------------
// Heap bytes in use per held value, measured by the C library's allocator
// statistics, so that its own per-block overhead counts for every contender
// alike. std::set's requested bytes are counted by its allocator as well.

std::size_t g_requested = 0;

// Adds and subtracts the bytes it requests in g_requested. The benchmarks read that global before
// and after filling a set. It holds no state, so every instance can free what another allocated,
// as the set's rebinding needs.
template <class T>
struct CountingAllocator {
    using value_type = T;
    CountingAllocator() = default;
    template <class U>
    // Implicit: the set rebinds it to its node type.
    CountingAllocator(const CountingAllocator<U>&) noexcept {}
    // Counts n × sizeof(T) bytes, the size asked for; the C library's own overhead for each block
    // shows only in the heap figure.
    T* allocate(std::size_t n) {
        g_requested += n * sizeof(T);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        g_requested -= n * sizeof(T);
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const CountingAllocator<U>&) const noexcept {
        // Stateless allocators always compare equal.
        return true;
    }
};

using CountedString = std::basic_string<char, std::char_traits<char>, CountingAllocator<char>>;

void report_memory(benchmark::State& state, std::size_t heap, std::size_t requested, std::size_t held) {
    // Heap growth divided by the count actually held: for example 48,000,000 bytes over 1,000,000
    // values reports 48.
    state.counters["heap_bytes_per_value"] = static_cast<double>(heap) / static_cast<double>(held);
    // The library contenders pass zero and get no requested-bytes counter.
    if (requested != 0) {
        state.counters["requested_bytes_per_value"] = static_cast<double>(requested) / static_cast<double>(held);
    }
    state.counters["values"] = static_cast<double>(held);
}

void BM_Memory_Integers_Sorvel(benchmark::State& state) {
    const bool with_index = state.range(0) != 0;
    for (auto _ : state) {
        // Read before the holder exists and again after the fill while it is still alive, so the
        // difference covers the holder and all its values.
        const std::size_t heap = bench::heap_in_use();
        Holder<std::int32_t> f(with_index, true);
        fill(f, random_integers());
        report_memory(state, bench::heap_in_use() - heap, 0, static_cast<std::size_t>(f.count));
    }
}
BENCHMARK(BM_Memory_Integers_Sorvel)->ArgName("index")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Memory_Integers_StdSet(benchmark::State& state) {
    for (auto _ : state) {
        const std::size_t heap = bench::heap_in_use();
        const std::size_t requested = g_requested;
        // The transparent std::less<> is the comparator; the counting allocator sees each node the
        // set allocates.
        std::set<std::int32_t, std::less<>, CountingAllocator<std::int32_t>> set;
        for (const std::int32_t v : random_integers()) {
            set.insert(v);
        }
        // Measured before the set's destructor runs at the end of the loop body.
        report_memory(state, bench::heap_in_use() - heap, g_requested - requested, set.size());
    }
}
BENCHMARK(BM_Memory_Integers_StdSet)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Memory_Strings_Sorvel(benchmark::State& state) {
    const bool with_index = state.range(0) != 0;
    for (auto _ : state) {
        const std::size_t heap = bench::heap_in_use();
        Holder<char*> f(with_index, true);
        fill(f, random_strings(), true);
        report_memory(state, bench::heap_in_use() - heap, 0, static_cast<std::size_t>(f.count));
    }
}
BENCHMARK(BM_Memory_Strings_Sorvel)->ArgName("index")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Memory_Strings_StdSet(benchmark::State& state) {
    for (auto _ : state) {
        const std::size_t heap = bench::heap_in_use();
        const std::size_t requested = g_requested;
        std::set<CountedString, std::less<>, CountingAllocator<CountedString>> set;
        for (const std::string& s : random_strings()) {
            // Building the element from data and size makes its character buffer, too, go through
            // the counting allocator.
            set.emplace(s.data(), s.size());
        }
        report_memory(state, bench::heap_in_use() - heap, g_requested - requested, set.size());
    }
}
BENCHMARK(BM_Memory_Strings_StdSet)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
