// A bit per entry in words and, over groups of words (in the product eight
// 64-bit words, one cache line), a Fenwick tree of how many are set: count i
// (from 1) counts the set bits of groups (i - lowest_bit(i), i]. It turns an
// entry into its rank among the set ones and a rank back into an entry in
// O(log n): a walk of the counts, small enough to stay in cache, then one
// group of words. The owner provides the memory, so that it can keep
// everything in one block.
//
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "collections/constants.hpp"
#include "collections/inspection.hpp"

namespace sorvel {

template <class Word, std::size_t GroupWords>
class BasicRankedBits {
    static_assert(std::is_unsigned_v<Word> && GroupWords != 0);
    // The search within a word halves it.
    static_assert(std::has_single_bit(static_cast<unsigned>(std::numeric_limits<Word>::digits)));

public:
    static constexpr std::size_t kWordBits = std::numeric_limits<Word>::digits;
    static constexpr std::size_t kGroupWords = GroupWords;

    static constexpr std::size_t words_for(std::size_t entries) noexcept {
        return entries / kWordBits + (entries % kWordBits != 0 ? 1 : 0);
    }
    static constexpr std::size_t groups_for(std::size_t entries) noexcept {
        return (words_for(entries) + kGroupWords - 1) / kGroupWords;
    }
    // Bytes for the words and the counts of `entries` entries: the words,
    // padded to a whole number of counts so that the counts after them stay
    // aligned, then the counts. A multiple of sizeof(std::size_t), so that
    // what the owner keeps after them is aligned too.
    static constexpr std::size_t bytes_for(std::size_t entries) noexcept {
        return counts_offset(entries) + sizeof(std::size_t) * (groups_for(entries) + 1);
    }

    BasicRankedBits() noexcept = default;
    // `memory` holds bytes_for(entries) bytes, aligned for a Word and for a
    // std::size_t; its content is taken as it is until set_first() or
    // recount().
    BasicRankedBits(void* memory, std::size_t entries) noexcept
        : words_(static_cast<Word*>(memory)),
          counts_(static_cast<std::size_t*>(
              static_cast<void*>(static_cast<unsigned char*>(memory) + counts_offset(entries)))),
          word_count_(words_for(entries)),
          group_count_(groups_for(entries)) {}

    // Only the first n bits set; the counts follow.
    void set_first(std::size_t n) noexcept {
        for (std::size_t w = 0; w < word_count_; ++w) {
            const std::size_t from = w * kWordBits;
            words_[w] = n >= from + kWordBits ? kAll : n > from ? below(n - from) : Word{0};
        }
        recount();
    }

    // The counts from the words, in linear time.
    void recount() noexcept {
        for (std::size_t i = 1; i <= group_count_; ++i) {
            counts_[i] = popcount_words((i - 1) * kGroupWords, i * kGroupWords);
        }
        for (std::size_t i = 1; i <= group_count_; ++i) {
            const std::size_t up = i + lowest_bit(i);
            if (up <= group_count_) {
                counts_[up] += counts_[i];
            }
        }
    }

    void set(std::size_t i) noexcept {
        words_[i / kWordBits] |= bit(i % kWordBits);
        for (std::size_t g = i / kWordBits / kGroupWords + 1; g <= group_count_; g += lowest_bit(g)) {
            ++counts_[g];
        }
    }
    void reset(std::size_t i) noexcept {
        words_[i / kWordBits] &= static_cast<Word>(~bit(i % kWordBits));
        for (std::size_t g = i / kWordBits / kGroupWords + 1; g <= group_count_; g += lowest_bit(g)) {
            --counts_[g];
        }
    }

    // How many set bits come before entry i; i is within the entries.
    [[nodiscard]] std::size_t rank(std::size_t i) const noexcept {
        const std::size_t w = i / kWordBits;
        std::size_t before = ones(static_cast<Word>(words_[w] & below(i % kWordBits))) +
                             popcount_words(w / kGroupWords * kGroupWords, w);
        for (std::size_t g = w / kGroupWords; g != 0; g &= g - 1) {
            before += counts_[g];
        }
        return before;
    }

    // The set entry with k set entries before it; k is below the number set.
    [[nodiscard]] std::size_t select(std::size_t k) const noexcept {
        std::size_t group = 0;
        for (std::size_t step = std::bit_floor(group_count_); step != 0; step >>= 1) {
            if (group + step <= group_count_ && counts_[group + step] <= k) {
                group += step;
                k -= counts_[group];
            }
        }
        std::size_t w = group * kGroupWords;
        for (std::size_t held = ones(words_[w]); held <= k; held = ones(words_[++w])) {
            k -= held;
        }
        return w * kWordBits + nth_set_bit(words_[w], static_cast<unsigned>(k));
    }

    // The first set entry from i on, which has `rank` set entries before it:
    // a look at this word and the next, then a search. i is within the
    // entries.
    [[nodiscard]] std::size_t next(std::size_t i, std::size_t rank) const noexcept {
        std::size_t w = i / kWordBits;
        const auto here = static_cast<Word>(words_[w] & ~below(i % kWordBits));
        if (here != 0) {
            return w * kWordBits + static_cast<std::size_t>(std::countr_zero(here));
        }
        // Only a non-zero word has a lowest set bit to take.
        if (++w < word_count_ && words_[w] != 0) {
            return w * kWordBits + static_cast<std::size_t>(std::countr_zero(words_[w]));
        }
        return select(rank);
    }

private:
    template <class Structure>
    friend struct test::Inspector;

    static constexpr std::size_t lowest_bit(std::size_t i) noexcept { return i & (~i + 1); }
    static constexpr Word kAll = std::numeric_limits<Word>::max();

    // The words' bytes rounded up to a whole number of counts.
    static constexpr std::size_t counts_offset(std::size_t entries) noexcept {
        constexpr std::size_t kCount = sizeof(std::size_t);
        return (sizeof(Word) * words_for(entries) + kCount - 1) / kCount * kCount;
    }

    // The casts undo the promotion of words narrower than int.
    static constexpr Word bit(std::size_t place) noexcept { return static_cast<Word>(Word{1} << place); }
    // The bits below `place`, which is below kWordBits.
    static constexpr Word below(std::size_t place) noexcept { return static_cast<Word>(bit(place) - 1U); }
    static std::size_t ones(Word bits) noexcept { return static_cast<std::size_t>(std::popcount(bits)); }

    [[nodiscard]] std::size_t popcount_words(std::size_t from, std::size_t to) const noexcept {
        std::size_t n = 0;
        for (std::size_t w = from; w < to && w < word_count_; ++w) {
            n += ones(words_[w]);
        }
        return n;
    }

    // The place of the set bit that has n set bits below it, found by halving.
    static unsigned nth_set_bit(Word bits, unsigned n) noexcept {
        unsigned place = 0;
        for (unsigned width = kWordBits / 2; width != 0; width /= 2) {
            const auto lower = ones(static_cast<Word>((bits >> place) & below(width)));
            if (n >= lower) {
                n -= static_cast<unsigned>(lower);
                place += width;
            }
        }
        return place;
    }

    Word* words_ = nullptr;
    std::size_t* counts_ = nullptr;  // from 1; entry 0 is unused
    std::size_t word_count_ = 0;
    std::size_t group_count_ = 0;
};

// The product's shape, and the test builds' one.
using WideRankedBits = BasicRankedBits<std::uint64_t, 8>;
using SmallRankedBits = BasicRankedBits<std::uint8_t, 2>;

using RankedBits = BasicRankedBits<RankedWord, kRankedGroupWords>;

}  // namespace sorvel
