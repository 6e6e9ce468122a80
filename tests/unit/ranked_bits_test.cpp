// RankedBits against a plain vector<bool>, in the product's shape and in the
// small one of test builds, at sizes on either side of a word, of a group and
// of several levels of counts.
#include "collections/ranked_bits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace sorvel;

// rank, select and next, the way the product calls them.
template <class Bits>
void agrees(const Bits& bits, const std::vector<bool>& model) {
    std::vector<std::size_t> set;
    for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(bits.rank(i), set.size()) << "rank of " << i;
        if (model[i]) {
            ASSERT_EQ(bits.select(set.size()), i) << "select of " << set.size();
            set.push_back(i);
        }
    }
    // From every entry that has a set one at or after it, k being its rank.
    for (std::size_t i = 0, k = 0; k < set.size(); ++i) {
        ASSERT_EQ(bits.next(i, k), set[k]) << "next from " << i;
        k += i == set[k] ? 1 : 0;
    }
}

// Random changes, each followed by a full comparison. The block starts with
// every byte set, so that only what set_first() writes counts.
template <class Bits>
void agrees_through_changes() {
    constexpr std::size_t kWord = Bits::kWordBits;
    constexpr std::size_t kGroup = kWord * Bits::kGroupWords;
    std::mt19937 random(7);
    for (const std::size_t entries : {std::size_t{1}, kWord - 1, kWord, kWord + 1, kGroup - 1, kGroup, kGroup + 1,
                                      9 * kGroup + 1, std::size_t{5000}}) {
        SCOPED_TRACE(entries);
        ASSERT_EQ(Bits::bytes_for(entries) % sizeof(std::size_t), 0U);
        std::vector<std::uint64_t> block((Bits::bytes_for(entries) + 7) / 8, ~std::uint64_t{0});
        Bits bits(block.data(), entries);
        bits.set_first(0);
        std::vector<bool> model(entries);
        for (int step = 0; step < 200; ++step) {
            const std::size_t i = random() % entries;
            const auto op = random() % 8;
            if (op == 0) {
                const std::size_t n = random() % (entries + 1);
                bits.set_first(n);
                for (std::size_t j = 0; j < entries; ++j) {
                    model[j] = j < n;
                }
            } else if (op == 1) {
                bits.recount();
            } else if (model[i]) {
                bits.reset(i);
                model[i] = false;
            } else {
                bits.set(i);
                model[i] = true;
            }
            ASSERT_NO_FATAL_FAILURE(agrees(bits, model)) << "after step " << step;
        }
    }
}

TEST(RankedBits, BothShapesAgreeWithPlainBits) {
    agrees_through_changes<SmallRankedBits>();
    agrees_through_changes<WideRankedBits>();
}

}  // namespace
