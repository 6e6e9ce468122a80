// The side index and the insertion index beyond what the fuzzer reaches:
// the product's node sizes, and positions across shrink cycles of 10^5
// values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "invariants.hpp"
#include "support.hpp"

namespace {

using namespace sorvel;
using Ints = test::Holder<std::int32_t>;

// Values added ascending, descending or at random, then removed at random,
// with the invariants checked after every change: leaves and inner nodes
// split, borrow and merge two inner levels down. Each node hangs from a link
// of its own, as leaves of a tree do. Enough values for two inner levels of
// full nodes, the i-th given by value(i).
template <class V, class Keys, class Value, SideSizes Sizes = product_side_sizes<typename Keys::Kept, Keys::kExact>()>
void drive(Value&& value) {
    using Node = TreeNode<V>;
    using Side = SideIndex<Node, Keys, Sizes.leaf, Sizes.inner>;
    const Keys keys{};
    std::vector<Node> nodes(std::size_t{Sizes.leaf} * Sizes.inner + 1);
    std::vector<Node*> links(nodes.size());
    std::vector<std::size_t> order(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].value = value(i);
        order[i] = i;
    }
    std::sort(nodes.begin(), nodes.end(), [&](const Node& a, const Node& b) { return keys(a.value, b.value) < 0; });
    Side side;
    const auto check = [&] {
        std::vector<Node* const*> held;
        for (Node* const& link : links) {
            if (link != nullptr) {
                held.push_back(&link);
            }
        }
        return test::Inspector<Side>::check(side, held, keys);
    };
    std::mt19937 random(5);
    for (int shuffle = 0; shuffle < 3; ++shuffle) {
        SCOPED_TRACE(shuffle);
        if (shuffle == 1) {
            std::reverse(order.begin(), order.end());
        } else if (shuffle == 2) {
            std::shuffle(order.begin(), order.end(), random);
        }
        for (const std::size_t i : order) {
            typename Side::Spot spot;
            const bool built = side.built();
            if (built) {
                side.find(keys, keys.probe(nodes[i].value), spot);
            }
            links[i] = &nodes[i];
            ASSERT_TRUE(built ? side.insert(spot, keys, &links[i]) : side.build(links[i], 1, keys));
            ASSERT_EQ(check(), "");
        }
        EXPECT_GE(test::Inspector<Side>::height(side), 2U);
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t i : order) {
            typename Side::Spot spot;
            side.find(keys, keys.probe(nodes[i].value), spot);
            ASSERT_TRUE(spot.held());
            side.erase(keys, spot, [&] {
                links[i] = nullptr;
                return std::pair<Node**, Node**>{};
            });
            ASSERT_EQ(check(), "");
        }
        EXPECT_FALSE(side.built());
    }
}

TEST(SideIndex, ProductSizesSplitBorrowAndMerge) {
    drive<std::int32_t, IntegerKeys>(
        [](std::size_t i) { return static_cast<std::int32_t>(i * 7919 % 100003) - 50000; });
    drive<float, FloatKeys>([](std::size_t i) { return static_cast<float>(i) * -0.25F + 100.0F; });
    // Long shared beginnings, so that equal prefixes need the full comparison.
    std::deque<std::string> texts;
    drive<char*, BasicStringKeys<std::uint64_t>>([&texts](std::size_t i) {
        texts.push_back((i % 2 == 0 ? "Shared-prefix-" : "") + std::to_string(i));
        return texts.back().data();
    });
}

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
            for (std::size_t i = 7; i < added.size(); i += 300) {
                kept.push_back(added[i]);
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
