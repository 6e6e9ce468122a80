// Checkers of the invariants the library keeps beside its trees, read
// through the inspector each structure befriends: the side index (a B+ tree
// of the links that point at the tree's nodes), the insertion index (slots,
// their bits) and the counts over the bits. Each gives a description of the
// first broken invariant, or an empty string. One check costs O(n) in the
// values and the index's capacity, so callers choose how often to run it.
// Last, a library tree held against the model's.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "collections/collections.hpp"
#include "host/boundary.hpp"
#include "model.hpp"
#include "value_sets.hpp"

namespace sorvel::test {

template <class Word, std::size_t GroupWords>
struct Inspector<BasicRankedBits<Word, GroupWords>> {
    using Bits = BasicRankedBits<Word, GroupWords>;
    static bool test(const Bits& bits, std::size_t i) {
        return ((bits.words_[i / Bits::kWordBits] >> (i % Bits::kWordBits)) & 1U) != 0;
    }
    static std::size_t entries(const Bits& bits) { return bits.word_count_ * Bits::kWordBits; }
    // Count i covers the groups of words (i - lowest_bit(i), i].
    static std::string check(const Bits& bits) {
        if (bits.group_count_ != (bits.word_count_ + GroupWords - 1) / GroupWords) {
            return std::to_string(bits.group_count_) + " counts for " + std::to_string(bits.word_count_) + " words";
        }
        for (std::size_t i = 1; i <= bits.group_count_; ++i) {
            std::size_t recount = 0;
            for (std::size_t w = (i - Bits::lowest_bit(i)) * GroupWords; w < i * GroupWords && w < bits.word_count_;
                 ++w) {
                recount += static_cast<std::size_t>(std::popcount(bits.words_[w]));
            }
            if (bits.counts_[i] != recount) {
                return "count " + std::to_string(i) + " is " + std::to_string(bits.counts_[i]) + ", its words hold " +
                       std::to_string(recount);
            }
        }
        return {};
    }
};

template <class Node>
struct Inspector<InsertionIndex<Node>> {
    using Index = InsertionIndex<Node>;
    using Bits = Inspector<RankedBits>;
    static std::uint32_t capacity(const Index& index) { return index.capacity_; }
    // The values held in the index's order, read from the slots rather than
    // through the host; none without an index.
    template <class Out>
    static std::vector<Out> values(const Index* index) {
        std::vector<Out> out;
        for (std::uint32_t s = 0; index != nullptr && s < index->used_; ++s) {
            if (index->slots_[s] != nullptr) {
                out.emplace_back(index->slots_[s]->value);
            }
        }
        return out;
    }
    static bool holds(const Index& index, const Node* node) {
        return node->slot < index.used_ && index.slots_[node->slot] == node;
    }

    // A bit per slot, set exactly for the handed-out slots that hold a node,
    // each node numbered with its slot, counts that agree with the bits, and
    // as many held as the collection has values.
    static std::string check(const Index& index, std::int32_t count) {
        const std::size_t entries = index.slots_ == nullptr ? 0 : Bits::entries(index.held_);
        if (index.used_ > index.capacity_ || entries < index.capacity_) {
            return std::to_string(index.used_) + " slots used of " + std::to_string(index.capacity_) + ", bits for " +
                   std::to_string(entries);
        }
        std::size_t set = 0;
        for (std::size_t s = 0; s < entries; ++s) {
            const bool bit = Bits::test(index.held_, s);
            const Node* node = s < index.used_ ? index.slots_[s] : nullptr;
            if (bit != (node != nullptr) || (node != nullptr && node->slot != s)) {
                return "slot " + std::to_string(s) + " has its bit " + (bit ? "set" : "clear") + " and " +
                       (node != nullptr ? "a node numbered " + std::to_string(node->slot) : "no node");
            }
            set += bit ? 1U : 0U;
        }
        if (std::string fault = index.slots_ == nullptr ? "" : Bits::check(index.held_); !fault.empty()) {
            return fault;
        }
        if (index.size_ != set || set != static_cast<std::size_t>(count)) {
            return "size " + std::to_string(index.size_) + ", " + std::to_string(set) + " bits set, " +
                   std::to_string(count) + " values";
        }
        return {};
    }
};

template <class Node, class Keys, std::uint32_t LeafSlots, std::uint32_t InnerSlots>
struct Inspector<SideIndex<Node, Keys, LeafSlots, InnerSlots>> {
    using Side = SideIndex<Node, Keys, LeafSlots, InnerSlots>;
    using Leaf = typename Side::Leaf;
    using Inner = typename Side::Inner;

    static std::uint32_t height(const Side& side) { return side.height_; }

    // Every leaf at the same depth, every node within its room and, but for
    // the first and last of a level, at least as full as a removal leaves
    // it; the leaves chained in order; every inner entry the smallest entry
    // below it; entry i holding the i-th link of the tree in order, and what
    // the keys keep of its node's value.
    static std::string check(const Side& side, const std::vector<Node* const*>& links, const Keys& keys) {
        if (side.size_ != links.size()) {
            return std::to_string(side.size_) + " entries for " + std::to_string(links.size()) + " values";
        }
        if (side.root_ == nullptr) {
            return {};
        }
        Walk w{links, keys, side.height_};
        if (std::string fault = walk(w, side.root_, 0, true, true); !fault.empty()) {
            return fault;
        }
        return w.entry != links.size()       ? "the leaves hold " + std::to_string(w.entry) + " entries"
               : w.previous->next != nullptr ? "leaf chain goes on past the last leaf"
                                             : "";
    }

    // The leaves are met left to right: the links they must hold next.
    struct Walk {
        const std::vector<Node* const*>& links;
        const Keys& keys;
        std::uint32_t height;
        std::size_t entry = 0;
        const Leaf* previous = nullptr;
    };

    // `first` and `last`: the node is the first or the last of its level,
    // which may hold less than a removal leaves.
    static std::string walk(Walk& w, const void* at, std::uint32_t level, bool first, bool last) {
        if (level == w.height) {
            return check_leaf(w, static_cast<const Leaf*>(at), level, first || last);
        }
        const auto* inner = static_cast<const Inner*>(at);
        if (inner->count > Inner::kSlots || inner->count < 2) {
            return "an inner node with " + std::to_string(inner->count) + " children";
        }
        if (!(first || last) && inner->count < Side::template kLeast<Inner>) {
            return "an inner node of level " + std::to_string(level) + " holds only " + std::to_string(inner->count);
        }
        for (std::uint32_t i = 0; i < inner->count; ++i) {
            const void* below = inner->children[i];
            for (std::uint32_t down = level + 1; down < w.height; ++down) {
                below = static_cast<const Inner*>(below)->children[0];
            }
            const auto* leaf = static_cast<const Leaf*>(below);
            if (leaf->count == 0 || inner->keys[i] != leaf->keys[0] ||
                Side::node_at(inner, i) != (Keys::kExact ? nullptr : *leaf->links[0])) {
                return "entry " + std::to_string(i) + " of level " + std::to_string(level) +
                       " is not the smallest entry below it";
            }
            const bool ends = i + 1 == inner->count;
            if (std::string fault = walk(w, inner->children[i], level + 1, first && i == 0, last && ends);
                !fault.empty()) {
                return fault;
            }
        }
        return {};
    }

    static std::string check_leaf(Walk& w, const Leaf* leaf, std::uint32_t level, bool edge) {
        if (leaf->count > Leaf::kSlots || (level > 0 && leaf->count == 0)) {
            return "a leaf out of its room";
        }
        if (!edge && leaf->count < Side::template kLeast<Leaf>) {
            return "a leaf holds only " + std::to_string(leaf->count);
        }
        if (leaf->prev != w.previous || (w.previous != nullptr && w.previous->next != leaf)) {
            return "leaf chain broken at entry " + std::to_string(w.entry);
        }
        for (std::uint32_t k = 0; k < leaf->count; ++k, ++w.entry) {
            if (w.entry >= w.links.size() || leaf->links[k] != w.links[w.entry] ||
                leaf->keys[k] != w.keys.kept((*leaf->links[k])->value)) {
                return "entry " + std::to_string(w.entry) + " is not the tree's link in its place";
            }
        }
        w.previous = leaf;
        return {};
    }
};

// One collection: the tree in order (each value above the one before, no
// more nodes than the count), the insertion index with every node in its
// slot, and the side index when it is built.
template <class Node, class Keys, class Side>
std::string check_collection(Node* const* root, std::int32_t count, const Indexing<Side>* side,
                             const InsertionIndex<Node>* index, const Keys& keys) {
    if (index != nullptr) {
        if (std::string fault = Inspector<InsertionIndex<Node>>::check(*index, count); !fault.empty()) {
            return "index: " + fault;
        }
    }
    thread_local std::vector<Node* const*> waiting;  // links whose left subtree is still to walk
    thread_local std::vector<Node* const*> links;
    waiting.clear();
    links.clear();
    const Node* previous = nullptr;
    for (Node* const* at = root; *at != nullptr || !waiting.empty();) {
        for (; *at != nullptr; at = &(*at)->left) {
            if (waiting.size() > static_cast<std::size_t>(count)) {
                return "tree: a path longer than the count of " + std::to_string(count);
            }
            waiting.push_back(at);
        }
        at = waiting.back();
        waiting.pop_back();
        const Node* node = *at;
        if (previous != nullptr && keys(node->value, previous->value) <= 0) {
            return "tree: out of order after " + std::to_string(links.size()) + " nodes";
        }
        previous = node;
        links.push_back(at);
        if (links.size() > static_cast<std::size_t>(count)) {
            return "tree: more nodes than the count of " + std::to_string(count);
        }
        if (index != nullptr && !Inspector<InsertionIndex<Node>>::holds(*index, node)) {
            return "index: a node of the tree is not in its slot " + std::to_string(node->slot);
        }
        at = &node->right;
    }
    if (links.size() != static_cast<std::size_t>(count)) {
        return "tree: " + std::to_string(links.size()) + " nodes for a count of " + std::to_string(count);
    }
    if (side != nullptr && side->index.built()) {
        if (std::string fault = Inspector<Side>::check(side->index, links, keys); !fault.empty()) {
            return "side index: " + fault;
        }
    }
    return {};
}

// One collection of an instance of the library linked in (the layouts are
// this program's own).
inline std::string check_collection(const RunRecord& r, simulated::Set set) {
    if (r.reader == nullptr) {
        return {};
    }
    const SideIndexes& side = reinterpret_cast<const InstanceBlock*>(r.reader)->side;
    // Each set's fields and keys, by set.
    const std::tuple fields{
        std::tuple{&r.integer_root, r.integer_count, &side.integers, r.integer_index, IntegerKeys{}},
        std::tuple{&r.float_root, r.float_count, &side.floats, r.float_index, FloatKeys{}},
        std::tuple{&r.string_root, r.string_count, &side.strings, r.string_index, StringKeys{r.case_sensitive == 1}}};
    const std::string fault = with_set(set, [&](auto s) {
        const auto& [root, count, side_index, index, keys] = std::get<s.index>(fields);
        return check_collection(root, count, side_index, index, keys);
    });
    return fault.empty() ? fault : name(set) + (": " + fault);
}

// Walks a tree of the library (its root as the host's word) and the model's
// of the same set side by side: the model's node at which they first differ
// (model::kNone: at a missing one), or nothing when they agree.
inline std::optional<int> tree_difference(simulated::word root, const model::Instance& m, Set set) {
    return with_set(set, [&](auto s) -> std::optional<int> {
        const auto& c = m.collection(s);
        std::vector<std::pair<simulated::word, int>> pending{{root, c.root}};
        while (!pending.empty()) {
            const auto [lib, mod] = pending.back();
            pending.pop_back();
            if ((lib == 0) != (mod == model::kNone) ||
                (lib != 0 && !s.same(simulated::NodeView{lib}, c.at(mod).value))) {
                return mod;
            }
            if (lib != 0) {
                pending.emplace_back(simulated::NodeView{lib}.left().address, c.at(mod).left);
                pending.emplace_back(simulated::NodeView{lib}.right().address, c.at(mod).right);
            }
        }
        return std::nullopt;
    });
}

}  // namespace sorvel::test
