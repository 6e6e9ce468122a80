// The side index beyond what the fuzzer reaches: the product's node sizes
// of every key type, driven in one test binary whatever its constants.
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

}  // namespace
