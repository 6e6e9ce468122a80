// What the benchmarks share: their inputs, the one source of scripted draws,
// the one adapter over the collections API, and the heap a held value costs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "collections/collections.hpp"
#include "collections/random_path.hpp"
#include "holder.hpp"
#include "loading/load_lines.hpp"
#include "support.hpp"

namespace sorvel::bench {

// ---- Inputs --------------------------------------------------------------------

inline constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
// Letters of both cases, digits and "_[]": case folding matters for them.
inline constexpr std::string_view kMixedCase = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_[]";

// One random value: a 32-bit integer, the float nearest one, or 8 to 24
// bytes of the alphabet.
template <class V>
V draw_value(std::mt19937& random, std::string_view alphabet) {
    if constexpr (std::is_same_v<V, std::string>) {
        std::string s(8 + random() % 17, ' ');
        for (char& c : s) {
            c = alphabet[random() % alphabet.size()];
        }
        return s;
    } else {
        return static_cast<V>(static_cast<std::int32_t>(random()));
    }
}

// Random values (repeats possible), the same for the same seed.
template <class V>
std::vector<V> random_values(std::size_t n, std::uint32_t seed, std::string_view alphabet = kMixedCase) {
    std::mt19937 random(seed);
    std::vector<V> v;
    v.reserve(n);
    while (v.size() < n) {
        v.push_back(draw_value<V>(random, alphabet));
    }
    return v;
}

// n distinct random values in the order drawn, none of them in `not_in`.
template <class V>
std::vector<V> distinct(std::size_t n, std::uint32_t seed, const std::vector<V>& not_in = {}) {
    std::mt19937 random(seed);
    std::unordered_set<V> seen(not_in.begin(), not_in.end());
    std::vector<V> out;
    out.reserve(n);
    while (out.size() < n) {
        V v = draw_value<V>(random, kMixedCase);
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

// The library's case-folded order, for standard containers.
struct Folded {
    bool operator()(const std::string& a, const std::string& b) const {
        return CompareStrings(a.c_str(), b.c_str(), false) < 0;
    }
};

// ---- Draws -----------------------------------------------------------------------

// The sequence of msvcrt's rand from its first seed, the runtime a host
// gives the DLL: 15-bit draws, the same in every run. `low` is or-ed into
// every draw; 1 makes every random path turn right.
struct Draws {
    std::uint32_t state = 1;
    int low = 0;
    static int next(void* self) noexcept {
        auto* d = static_cast<Draws*>(self);
        d->state = d->state * 214013U + 2531011U;
        return static_cast<int>((d->state >> 16) & 0x7FFF) | d->low;
    }
    DrawSource source() { return DrawSource{&Draws::next, this}; }
};

// ---- The collections API -----------------------------------------------------------
// Every call the benchmarks make into the collections goes through Held: the
// fields of one collection (which free it), its case mode, and whether it
// keeps the insertion index and the side index. V is std::int32_t, float or
// char*; strings may be given as std::string.

template <class V>
class Held {
public:
    using Node = TreeNode<V>;

    explicit Held(bool index = false, bool side = true, bool case_sensitive = true)
        : fields_(index, side), case_sensitive_(case_sensitive) {}

    Collection<V> view() {
        typename Collection<V>::Keys keys{};
        if constexpr (std::is_same_v<V, char*>) {
            keys.case_sensitive = case_sensitive_;
        }
        return fields_.view(keys);
    }

    template <class K>
    bool add(const K& v) {
        return pass(v, [](auto... a) { return sorvel::add(a...); });
    }
    template <class K>
    bool contains(const K& v) {
        return pass(v, [](auto... a) { return sorvel::contains(a...); });
    }
    template <class K>
    bool remove(const K& v) {
        return pass(v, [](auto... a) { return sorvel::remove(a...); });
    }
    template <class K>
    std::int32_t position_of(const K& v) {
        return pass(v, [](auto... a) { return sorvel::position_of(a...); });
    }
    const Node* at(std::int32_t position) { return node_at(view(), position); }
    void clear() { sorvel::clear(view()); }
    void load(char* text, std::size_t length, bool balanced, DrawSource draws) {
        load_lines(view(), text, length, balanced, draws);
    }

    std::size_t size() const { return static_cast<std::size_t>(fields_.count); }
    const Node* root() const { return fields_.root; }
    bool side_built() const { return fields_.side.index.built(); }
    // For trees linked directly in the node layout.
    test::Holder<V>& fields() { return fields_; }

private:
    // The value as the API takes it.
    template <class K, class Op>
    auto pass(const K& v, Op op) {
        if constexpr (std::is_same_v<K, std::string>) {
            return op(view(), v.c_str());
        } else {
            return op(view(), v);
        }
    }

    test::Holder<V> fields_;
    bool case_sensitive_;
};

// A chain of values 1 to n, each the right child of the one before, linked
// directly in the node layout, without a side index.
inline std::unique_ptr<Held<std::int32_t>> chain(std::int64_t n) {
    auto held = std::make_unique<Held<std::int32_t>>(false, false);
    test::link_chain(held->fields(), std::vector<int>(static_cast<std::size_t>(n - 1), 1));
    return held;
}

// ---- Time and heap -----------------------------------------------------------------

// CPU time of this thread, for contenders timed in turn within one run.
inline double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A block made and freed at once, which the compiler may not drop.
inline void allocate_and_free(std::size_t bytes) {
    void* block = std::malloc(bytes);
    benchmark::DoNotOptimize(block);
    std::free(block);
}

#if defined(__GLIBC__)
inline constexpr bool kHeapKnown = true;
#else
// mallinfo2 is glibc's: elsewhere there is no heap figure to take.
inline constexpr bool kHeapKnown = false;
#endif

// Heap bytes in use, from the C library's allocator statistics, so that its
// per-block overhead counts for every contender alike.
inline std::size_t heap_in_use() {
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // large blocks are mapped apart from the heap
#else
    return 0;
#endif
}

// Runs `work` in a thread of its own, which glibc serves from an arena
// apart from the main heap (an ended thread's arena goes to the next), with
// an empty cache of freed blocks. What `work` keeps past its end stays in
// that arena.
template <class Work>
void in_own_arena(Work work) {
    std::thread([&] {
        allocate_and_free(1);  // the thread's cache, made before the work
        work();
    }).join();
}

// Heap bytes per value held by what `build` makes (a pointer to anything
// with size()); `held` is that size. In an arena of its own, whose cache of
// freed blocks glibc would count as in use. With `trim`, malloc_trim first
// merges all that the last measure freed, so that every measure starts on
// an empty arena: on a heap holed by earlier rows, a request is often met by
// a larger free block, and the figures would follow the rows' order.
template <class Build>
double heap_per_value(Build build, std::size_t& held, bool trim = true) {
    double bytes = 0;
#if defined(__GLIBC__)
    if (trim) {
        malloc_trim(0);
    }
#endif
    in_own_arena([&] {
        const std::size_t before = heap_in_use();
        const auto made = build();
        held = made->size();
        bytes = static_cast<double>(heap_in_use() - before) / static_cast<double>(held);
    });
    return bytes;
}

}  // namespace sorvel::bench
