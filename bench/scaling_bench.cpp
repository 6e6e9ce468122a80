// How the collections grow beyond what the peer rows measure: the random
// element and removal with the insertion index on random trees from 10^3 to
// 10^6 values; sorted against random Adds; chains (sorted input) through the
// exported interface and, deeper, linked directly in the node layout; and
// removal against literal removal, which re-inserts each moved subtree from
// the root, as the steps are first written down.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_fields.hpp"
#include "simulated_host.hpp"
#include "support.hpp"

namespace {

using namespace sorvel;
using bench::Held;

// One random tree per size, with its index, kept for the read-only queries.
Held<std::int32_t>& random_tree(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<Held<std::int32_t>>> trees;
    auto& held = trees[n];
    if (!held) {
        held = std::make_unique<Held<std::int32_t>>(true);
        for (const std::int32_t v : bench::random_values<std::int32_t>(n, 7)) {
            held->add(v);
        }
    }
    return *held;
}

void sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {1'000, 10'000, 100'000, 1'000'000}) {
        b->Arg(n);
    }
}

void BM_Scale_RandomElement(benchmark::State& state) {
    Held<std::int32_t>& held = random_tree(static_cast<std::size_t>(state.range(0)));
    bench::Draws draws;
    for (auto _ : state) {
        benchmark::DoNotOptimize(random_path_pick(held.root(), draws.source()));
    }
}
BENCHMARK(BM_Scale_RandomElement)->Apply(sizes);

// Removes a tenth of the values (at most 10,000) from a fresh tree.
void BM_Scale_Remove(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto values = bench::random_values<std::int32_t>(n, 7);
    const std::size_t removals = std::min<std::size_t>(n / 10, 10'000);
    for (auto _ : state) {
        state.PauseTiming();
        Held<std::int32_t> held(state.range(1) != 0);
        for (const std::int32_t v : values) {
            held.add(v);
        }
        state.ResumeTiming();
        for (std::size_t r = 0; r < removals; ++r) {
            held.remove(values[(r * 7919) % n]);
        }
        state.PauseTiming();
        held.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * removals));
}
BENCHMARK(BM_Scale_Remove)
    ->ArgsProduct({{1'000, 10'000, 100'000, 1'000'000}, {0, 1}})
    ->ArgNames({"n", "index"})
    ->Unit(benchmark::kMicrosecond);

// ---- Sorted against random Adds ------------------------------------------------------
// n Adds, sorted (arg 1) or random (arg 0), into a fresh collection.

template <class V, class T>
void add_all(benchmark::State& state, std::vector<T> values, bool side = true) {
    if (state.range(1) != 0) {
        values = bench::sorted(std::move(values));
    }
    for (auto _ : state) {
        auto* held = new Held<V>(false, side);
        for (const T& v : values) {
            held->add(v);
        }
        benchmark::DoNotOptimize(held->size());
        state.PauseTiming();
        delete held;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

std::size_t n_of(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0));
}

void BM_Deep_AddIntegers(benchmark::State& state) {
    add_all<std::int32_t>(state, bench::random_values<std::int32_t>(n_of(state), 11));
}
void BM_Deep_AddStrings(benchmark::State& state) {
    add_all<char*>(state, bench::random_values<std::string>(n_of(state), 12));
}
// Sorted Adds with plain descents: a chain, quadratic, so only small sizes.
void BM_Deep_AddIntegersPlain(benchmark::State& state) {
    add_all<std::int32_t>(state, bench::random_values<std::int32_t>(n_of(state), 11), false);
}
void scales(benchmark::internal::Benchmark* b) {
    for (const std::int64_t n : {1'000, 10'000, 100'000, 1'000'000}) {
        b->Args({n, 0})->Args({n, 1});
    }
    b->ArgNames({"n", "sorted"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Deep_AddIntegers)->Apply(scales);
BENCHMARK(BM_Deep_AddStrings)->Apply(scales);
BENCHMARK(BM_Deep_AddIntegersPlain)->ArgNames({"n", "sorted"})->Args({1'000, 1})->Args({10'000, 1})->Args({20'000, 1});

// ---- Chains through the exported interface ----------------------------------

void BM_Chain_Interface_Add(benchmark::State& state) {
    using simulated::Param;
    const auto n = static_cast<std::int32_t>(state.range(0));
    simulated::Host host(simulated::Library::linked_in());
    for (auto _ : state) {
        simulated::Instance& i = host.create(1, 0);
        for (std::int32_t v = 0; v < n; ++v) {
            host.event(i, "Add Integer: %0", {Param::of(v)});
        }
        benchmark::DoNotOptimize(host.event(i, "%o: Contains Integer: %0", {Param::of(n - 1)}));
        state.PauseTiming();
        host.destroy(i);
        host.clear_calls();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Chain_Interface_Add)->Arg(1'000)->Arg(5'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

void BM_Chain_Interface_RandomElement(benchmark::State& state) {
    using simulated::Param;
    const auto n = static_cast<std::int32_t>(state.range(0));
    simulated::Host host(simulated::Library::linked_in());
    simulated::Instance& i = host.create(1, 0);
    for (std::int32_t v = 0; v < n; ++v) {
        host.event(i, "Add Integer: %0", {Param::of(v)});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.event(i, "IntegersRandomElement("));
    }
    host.destroy(i);
}
BENCHMARK(BM_Chain_Interface_RandomElement)->Arg(1'000)->Arg(5'000)->Arg(20'000);

// ---- Deeper chains, linked directly at the deepest node ----------------------

void BM_Chain_Model_ContainsDeepest(benchmark::State& state) {
    const auto held = bench::chain(state.range(0));
    const auto deepest = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(held->contains(deepest));
    }
}
BENCHMARK(BM_Chain_Model_ContainsDeepest)->Arg(20'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_Chain_Model_RandomElement(benchmark::State& state) {
    const auto held = bench::chain(state.range(0));
    bench::Draws draws;
    for (auto _ : state) {
        benchmark::DoNotOptimize(random_path_pick(held->root(), draws.source()));
    }
}
BENCHMARK(BM_Chain_Model_RandomElement)->Arg(20'000)->Arg(100'000)->Arg(1'000'000);

void BM_Chain_Model_Clear(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto held = bench::chain(state.range(0));
        state.ResumeTiming();
        held->clear();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Chain_Model_Clear)->Arg(20'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// ---- Removal against literal removal ----------------------------------------------
// The literal removal: a tree of its own, built with the same Adds so that it
// starts from the library's shape, where each moved subtree is re-inserted by
// walking down from the root. Kept here, apart from the library, as the
// yardstick the library's removal is measured against.

class LiteralIntegerTree {
public:
    struct Node {
        std::int32_t value;
        Node* left;
        Node* right;
    };

    LiteralIntegerTree() = default;
    LiteralIntegerTree(const LiteralIntegerTree&) = delete;
    LiteralIntegerTree& operator=(const LiteralIntegerTree&) = delete;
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

    void add(std::int32_t p) {
        Node** link = find(p);
        if (*link == nullptr) {
            *link = new Node{p, nullptr, nullptr};
        }
    }

    // The root's left subtree takes its place, the right one re-inserted;
    // below the root, both subtrees are re-inserted, left first.
    void remove(std::int32_t p) {
        Node** link = find(p);
        Node* removed = *link;
        if (removed == nullptr) {
            return;
        }
        const bool at_root = link == &root_;
        *link = at_root && removed->left != nullptr ? removed->left : at_root ? removed->right : nullptr;
        if (!at_root && removed->left != nullptr) {
            reinsert(removed->left);
        }
        if ((!at_root || removed->left != nullptr) && removed->right != nullptr) {
            reinsert(removed->right);
        }
        delete removed;
    }

private:
    Node** find(std::int32_t p) {
        Node** link = &root_;
        while (*link != nullptr && (*link)->value != p) {
            link = p > (*link)->value ? &(*link)->right : &(*link)->left;
        }
        return link;
    }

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

    Node* root_ = nullptr;
};

// The first `size` random integers are added; a tenth of them, in another
// order, are removed.
struct RemovalRun {
    std::vector<std::int32_t> adds;
    std::vector<std::int32_t> removes;
};

const RemovalRun& removal_run(std::size_t size) {
    static std::map<std::size_t, RemovalRun> runs;
    auto [at, fresh] = runs.try_emplace(size);
    if (fresh) {
        at->second.adds = bench::random_values<std::int32_t>(size, 20240601);
        at->second.removes = bench::shuffled(at->second.adds, 11);
        at->second.removes.resize(size / 10);
    }
    return at->second;
}

// Both trees are built in every iteration of both contenders, node by node
// alternately, so that each finds the heap and its nodes' placement alike:
// removal is bound by cache misses along the path, and placement would
// otherwise weigh more than the removal steps themselves.
struct BothTrees {
    Held<std::int32_t> library;
    LiteralIntegerTree literal;

    BothTrees(const std::vector<std::int32_t>& adds, bool with_index) : library(with_index) {
        for (const std::int32_t v : adds) {
            library.add(v);
            literal.add(v);
        }
    }
    // The two trees node for node, without recursion.
    bool same_shape() const {
        using Pair = std::pair<const TreeNode<std::int32_t>*, const LiteralIntegerTree::Node*>;
        std::vector<Pair> pending{{library.root(), literal.root()}};
        while (!pending.empty()) {
            const auto [a, b] = pending.back();
            pending.pop_back();
            if ((a == nullptr) != (b == nullptr) || (a != nullptr && a->value != b->value)) {
                return false;
            }
            if (a != nullptr) {
                pending.emplace_back(a->left, b->left);
                pending.emplace_back(a->right, b->right);
            }
        }
        return true;
    }
};

// Once per size, untimed: both removals end in the same shape.
bool removals_agree(std::size_t size) {
    const RemovalRun& run = removal_run(size);
    BothTrees trees(run.adds, false);
    const bool before = trees.same_shape();
    for (const std::int32_t v : run.removes) {
        trees.library.remove(v);
        trees.literal.remove(v);
    }
    return before && trees.same_shape();
}

template <class Remove>
void time_removal(benchmark::State& state, bool with_index, Remove remove) {
    const auto size = static_cast<std::size_t>(state.range(0));
    if (!removals_agree(size)) {
        state.SkipWithError("the library's removal and the literal one end in different shapes");
        return;
    }
    const RemovalRun& run = removal_run(size);
    for (auto _ : state) {
        state.PauseTiming();
        auto trees = std::make_unique<BothTrees>(run.adds, with_index);
        state.ResumeTiming();
        for (const std::int32_t v : run.removes) {
            remove(*trees, v);
        }
        state.PauseTiming();
        trees.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * run.removes.size()));
}

void BM_Remove_Integers_Sorvel(benchmark::State& state) {
    time_removal(state, state.range(1) != 0, [](BothTrees& t, std::int32_t v) { t.library.remove(v); });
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
    time_removal(state, false, [](BothTrees& t, std::int32_t v) { t.literal.remove(v); });
}
BENCHMARK(BM_Remove_Integers_Literal)
    ->ArgNames({"size"})
    ->Arg(1'000'000)
    ->Arg(20'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
