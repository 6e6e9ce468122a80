// The structures' sizes and thresholds, the product's and the test builds'
// side by side. Test builds (SORVEL_SMALL_CONSTANTS) shrink them, so that the
// fuzzer's small inputs split, borrow and merge index nodes, cross the words
// and groups of the ranked bits, and build and drop side indexes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace sorvel {

#ifdef SORVEL_SMALL_CONSTANTS
inline constexpr bool kSmallConstants = true;
#else
inline constexpr bool kSmallConstants = false;
#endif

// Side-index nodes of about 512 bytes, so that a leaf's keys span a few cache
// lines: a leaf keeps a word for its count and two for its neighbours, an
// inner node a word for its count. Each entry of a leaf is a key and a link;
// each of an inner node a key and a child, and, where the kept key cannot
// decide every comparison, the node whose value it keeps. Test builds: about
// four of each.
struct SideSizes {
    std::uint32_t leaf;
    std::uint32_t inner;
};
template <class Kept, bool Exact>
constexpr SideSizes product_side_sizes() noexcept {
    constexpr std::size_t kNodeBytes = 504;
    constexpr std::size_t kLeaf = (kNodeBytes - 3 * sizeof(void*)) / (sizeof(Kept) + sizeof(void*));
    constexpr std::size_t kInner = (kNodeBytes - sizeof(void*)) / (sizeof(Kept) + (Exact ? 1 : 2) * sizeof(void*));
    return {kLeaf, kInner};
}
inline constexpr SideSizes kSmallSideSizes{4, 4};
template <class Kept, bool Exact>
constexpr SideSizes side_sizes() noexcept {
    return kSmallConstants ? kSmallSideSizes : product_side_sizes<Kept, Exact>();
}

// A string keeps its first bytes in the side index: two in test builds, so
// that short strings reach the full comparison.
using StringPrefix = std::conditional_t<kSmallConstants, std::uint16_t, std::uint64_t>;

// From this many values on, a collection keeps its side index, and below
// kDroppedBelow it lets the index go. Below the start the index would add
// three quarters to the bytes a value costs (an entry is a key and a link,
// in leaves two-thirds full) for searches that a random tree's descents
// make fast enough: for integers and floats, compared in a few instructions
// with no branch to mispredict, up to 16,384 values; for strings, whose
// comparisons the index's prefixes mostly spare, up to 1,024. A drop far
// below the start keeps a collection that shrinks from rebuilding over and
// over. Test builds index small collections, so that the fuzzer reaches
// builds and drops.
template <bool Exact>
inline constexpr std::int32_t kIndexedFrom = kSmallConstants ? 8
                                             : Exact         ? 16384
                                                             : 1024;
inline constexpr std::int32_t kDroppedBelow = kSmallConstants ? 2 : 256;

// The depth past which a smaller collection gets its index all the same.
// Random trees stay near 1.39 log2 n deep on average and below 3 log2 n at
// worst, so they never reach it; degenerate shapes do.
constexpr std::uint32_t descent_bound(std::int32_t count) noexcept {
    if constexpr (kSmallConstants) {
        return 2;
    }
    return 3 * static_cast<std::uint32_t>(std::bit_width(static_cast<std::uint32_t>(count))) + 8;
}

// The insertion index's ranked bits: words and the words a count covers.
// The product's are 64-bit words in groups of eight (one cache line); test
// builds' 8-bit words in pairs, so that a few dozen entries cross words,
// groups and several levels of counts.
using RankedWord = std::conditional_t<kSmallConstants, std::uint8_t, std::uint64_t>;
inline constexpr std::size_t kRankedGroupWords = kSmallConstants ? 2 : 8;

}  // namespace sorvel
