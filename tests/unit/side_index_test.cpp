// The side index and the insertion index beyond what the fuzzer reaches:
// positions across shrink cycles of 10^5 values.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "invariants.hpp"
#include "support.hpp"

namespace {

using namespace sorvel;
using Ints = test::Holder<std::int32_t>;

// Grow to 10^5, thin out to a few hundred, grow again: positions and IndexOf
// agree with a list of the Adds, and what is held follows the count.
TEST(SideIndex, PositionsAcrossShrinkCycles) {
    constexpr std::int32_t kPeak = 100'000;
    for (const bool sorted : {true, false}) {
        SCOPED_TRACE(sorted);
        std::mt19937 random(9);
        Ints h(true, true);
        std::vector<std::int32_t> added;  // in the order of the Adds; removed ones leave the list
        for (int cycle = 0; cycle < 3; ++cycle) {
            while (h.count < kPeak) {
                const auto v = sorted ? static_cast<std::int32_t>(added.size()) + cycle * kPeak
                                      : static_cast<std::int32_t>(random() >> 1);
                if (add(h.view(), v)) {
                    added.push_back(v);
                }
            }
            // Remove all but every 300th, in random order, reading positions
            // around the removed ones now and then.
            std::vector<std::size_t> doomed;
            for (std::size_t i = 0; i < added.size(); ++i) {
                if (i % 300 != 7) {
                    doomed.push_back(i);
                }
            }
            std::shuffle(doomed.begin(), doomed.end(), random);
            std::vector<bool> gone(added.size());
            for (std::size_t k = 0; k < doomed.size(); ++k) {
                ASSERT_TRUE(remove(h.view(), added[doomed[k]]));
                gone[doomed[k]] = true;
                if (k % 997 == 0) {
                    const std::size_t next = (doomed[k] + 1) % added.size();
                    const std::int32_t p = position_of(h.view(), added[next]);
                    ASSERT_EQ(p >= 0, !gone[next]);
                    const IntegerNode* at = node_at(h.view(), p);
                    ASSERT_TRUE(p < 0 || (at != nullptr && at->value == added[next]));
                }
            }
            std::vector<std::int32_t> kept;
            for (std::size_t i = 0; i < added.size(); ++i) {
                if (!gone[i]) {
                    kept.push_back(added[i]);
                }
            }
            added = kept;
            ASSERT_EQ(h.positions(), added);
            for (std::size_t p = 0; p < added.size(); ++p) {
                ASSERT_EQ(position_of(h.view(), added[p]), static_cast<std::int32_t>(p));
            }
            EXPECT_LE(test::Inspector<InsertionIndex<IntegerNode>>::capacity(*h.index), 4 * added.size() + 8);
        }
    }
}

}  // namespace
