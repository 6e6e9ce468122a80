// The core beyond the fuzzer's bounds: chains far deeper than any input
// builds, and random picks past the 32768 reach of one draw.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "counting_allocator.hpp"
#include "support.hpp"

namespace {

using namespace sorvel;

// qemu and wine run a million-node chain for minutes; any depth far beyond
// what recursion fits in a small stack proves the point there.
#if defined(_WIN32)
constexpr std::size_t kDeep = 200'000;  // wine gives a thread at least 1 MiB of stack
#elif defined(__i386__)
constexpr std::size_t kDeep = 50'000;
#else
constexpr std::size_t kDeep = 1'000'000;
#endif

std::vector<int> directions(std::size_t n, int pattern) {
    std::vector<int> d(n);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = pattern == 2 ? static_cast<int>(random() & 1) : pattern;
    }
    return d;
}

// Every operation on a chain of any depth, on a stack that any recursion
// along it would overflow; everything is freed at the end. The random pick
// lands `pick` + 1 steps down, past the 32768 reach of one draw, of which
// only the low 15 bits count.
template <class V>
void deep_chain(int pattern, int pick) {
    const std::size_t live = test::counting::live();
    const std::vector<int> steps = directions(kDeep, pattern);
    ASSERT_TRUE(sorvel::test::run_on_small_stack([&] {
        test::Holder<V> h(false, true);
        test::link_chain(h, steps);
        Collection<V> c = h.view();
        const TreeNode<V>* deepest = h.root;
        const TreeNode<V>* want = nullptr;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            deepest = steps[i] != 0 ? deepest->right : deepest->left;
            want = i == static_cast<std::size_t>(pick) ? deepest : want;
        }
        const V last = deepest->value;
        std::vector<int> draws(steps.begin(), steps.end());
        draws.push_back(0);  // the last node: either way ends the walk
        draws.push_back(pick | 0x10000);
        test::ScriptedDraws scripted{draws};
        EXPECT_EQ(random_path_pick(static_cast<const TreeNode<V>*>(h.root), scripted.source()), want);
        EXPECT_EQ(scripted.used, draws.size());
        EXPECT_TRUE(contains(c, last));
        EXPECT_TRUE(remove(c, last));
        if constexpr (std::is_same_v<V, char*>) {
            EXPECT_TRUE(add(c, "0000000000"));
        } else {
            EXPECT_TRUE(add(c, V{0}));
        }
        EXPECT_EQ(h.count, static_cast<std::int32_t>(kDeep + 1));
    })) << "the work on the small stack did not finish";
    EXPECT_EQ(test::counting::live(), live);
}

TEST(DeepChains, WorkAndFreeOnASmallStack) {
    for (int pattern : {0, 1, 2}) {  // left, right, zigzag
        SCOPED_TRACE(pattern);
        const int pick = std::array{1, 16385, 32767}[static_cast<std::size_t>(pattern)];
        deep_chain<std::int32_t>(pattern, pick);
        deep_chain<float>(pattern, pick);
        deep_chain<char*>(pattern, pick);
    }
}

}  // namespace
