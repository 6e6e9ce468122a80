// The side index and the insertion index beyond what the fuzzer reaches:
// the product's node sizes, and positions across shrink cycles of 10^5
// values.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "invariants.hpp"
#include "support.hpp"

namespace {

using namespace sorvel;
using Ints = test::Holder<std::int32_t>;

// A plain tree with a side index of the given sizes beside it, kept in step
// as a collection keeps them.
template <class V, class Keys, SideSizes Sizes>
struct IndexedTree {
    using Node = TreeNode<V>;
    using Side = SideIndex<Node, Keys, Sizes.leaf, Sizes.inner>;
    using Steps = TreeSteps<Node>;
    Node* root = nullptr;
    Side side;
    Keys keys{};
    std::vector<std::unique_ptr<Node>> nodes;

    // An empty index is built over the first value.
    void add(V v) {
        typename Side::Spot spot;
        const bool built = side.built();
        if (built) {
            side.find(keys, keys.probe(v), spot);
        }
        std::uint32_t depth = 0;
        Node** link = Steps::descend(root, v, keys, depth);
        nodes.push_back(std::make_unique<Node>());
        nodes.back()->value = v;
        *link = nodes.back().get();
        ASSERT_TRUE(built ? side.insert(spot, keys, link) : side.build(root, 1, keys));
    }
    void remove(V v) {
        typename Side::Spot spot;
        side.find(keys, keys.probe(v), spot);
        ASSERT_TRUE(spot.held());
        Node** link = side.link(spot);
        std::uint32_t depth = 0;
        Node* below =
            (*link)->left != nullptr && (*link)->right != nullptr ? Steps::largest((*link)->left, depth) : nullptr;
        side.erase(keys, spot, [&] {
            Steps::detach(link, below);
            return std::pair{link, below != nullptr ? &below->right : link};
        });
    }
    std::string check() {
        std::vector<Node* const*> links;
        std::vector<Node**> waiting;
        for (Node** at = &root; *at != nullptr || !waiting.empty(); at = &(*at)->right) {
            for (; *at != nullptr; at = &(*at)->left) {
                waiting.push_back(at);
            }
            at = waiting.back();
            waiting.pop_back();
            links.push_back(at);
        }
        return test::Inspector<Side>::check(side, links, keys);
    }
};

// Added ascending, descending or at random, then removed at random, with
// the invariants checked after every change: leaves and inner nodes split,
// borrow and merge two inner levels down.
template <class V, class Keys, SideSizes Sizes>
void drive(const std::vector<V>& values) {
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        std::vector<V> in = values;
        std::mt19937 random(5);
        if (order == 2) {
            std::shuffle(in.begin(), in.end(), random);
        } else if (order == 1) {
            std::reverse(in.begin(), in.end());
        }
        using Tree = IndexedTree<V, Keys, Sizes>;
        Tree t;
        for (const V v : in) {
            t.add(v);
            ASSERT_EQ(t.check(), "");
        }
        EXPECT_GE(test::Inspector<typename Tree::Side>::height(t.side), 2U);
        std::shuffle(in.begin(), in.end(), random);
        for (const V v : in) {
            t.remove(v);
            ASSERT_EQ(t.check(), "");
        }
        EXPECT_FALSE(t.side.built());
    }
}

// Enough values for two inner levels of full nodes, in order.
template <class Keys>
std::size_t two_levels() {
    constexpr SideSizes kSizes = product_side_sizes<typename Keys::Kept, Keys::kExact>();
    return static_cast<std::size_t>(kSizes.leaf) * kSizes.inner + 1;
}

TEST(SideIndex, ProductSizesSplitBorrowAndMerge) {
    std::vector<std::int32_t> integers(two_levels<IntegerKeys>());
    std::vector<float> floats(two_levels<FloatKeys>());
    for (std::size_t i = 0; i < integers.size(); ++i) {
        integers[i] = static_cast<std::int32_t>(i * 7) - 5000;
    }
    for (std::size_t i = 0; i < floats.size(); ++i) {
        floats[i] = static_cast<float>(i) * 0.25F - 100.0F;
    }
    using Strings = BasicStringKeys<std::uint64_t>;
    // Long shared beginnings, so that equal prefixes need the full comparison.
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < two_levels<Strings>(); ++i) {
        texts.push_back((i % 3 == 0 ? "prefix-shared-" : "p") + std::to_string(100000 + i));
    }
    std::sort(texts.begin(), texts.end());
    std::vector<char*> strings;
    for (std::string& text : texts) {
        strings.push_back(text.data());
    }
    drive<std::int32_t, IntegerKeys, product_side_sizes<std::int32_t, true>()>(integers);
    drive<float, FloatKeys, product_side_sizes<std::uint32_t, true>()>(floats);
    drive<char*, Strings, product_side_sizes<std::uint64_t, false>()>(strings);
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
