// An ordered side index over a collection's values: a B+ tree whose entries
// map each held value to the link that points at its node (the root field or
// a parent's left or right). A search passes a few wide nodes instead of one
// tree node per level, so a tree of any shape is searched, grown and pruned
// in O(log n) while it keeps exactly the shape plain descents give it.
//
// Entries keep what the keys type says of a value (the value itself, or a
// string's prefix); leaves are chained both ways for the neighbours of a
// place. Every separator is the smallest value of the subtree on its right,
// and always a held one, so a string separator can keep its node for full
// comparisons. The algorithms allocate only in insert() and build(), and
// only before they change anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "collections/inspection.hpp"
#include "collections/memory.hpp"

namespace sorvel {

template <class Node, class Keys>
class SideIndex {
public:
    using Kept = decltype(std::declval<const Keys&>().kept(std::declval<decltype(Node::value)>()));
    using Probe = typename Keys::Probe;

private:
#ifdef SORVEL_SMALL_CONSTANTS
    // A fanout of about four, so that small inputs split, borrow and merge.
    static constexpr std::uint32_t kLeafSlots = 4;
    static constexpr std::uint32_t kInnerSlots = 3;
#else
    // Nodes of about 512 bytes: a leaf's keys span a few cache lines. The
    // slots share what the header leaves: a word for the count, two more for
    // a leaf's links and one spare in an inner node.
    static constexpr std::size_t kNodeBytes = 504;
    static constexpr std::uint32_t kLeafSlots = (kNodeBytes - 3 * sizeof(void*)) / (sizeof(Kept) + sizeof(Node**));
    static constexpr std::uint32_t kInnerSlots =
        (kNodeBytes - 2 * sizeof(void*)) / (sizeof(Kept) + sizeof(void*) + (Keys::kExact ? 0 : sizeof(Node*)));
#endif
    // Below these, a node that lost an entry borrows or merges. Splits at
    // either end of the order leave the outer node nearly empty, so that
    // ascending or descending Adds fill their nodes.
    static constexpr std::uint32_t kLeafLeast = kLeafSlots / 2;
    static constexpr std::uint32_t kInnerLeast = (kInnerSlots + 2) / 2;  // children

    struct Leaf {
        std::uint32_t count;
        Leaf* prev;
        Leaf* next;
        Kept keys[kLeafSlots];
        Node** links[kLeafSlots];
    };
    struct NoNodes {};
    struct Inner {
        std::uint32_t count;  // separators; one child more
        Kept keys[kInnerSlots];
        void* children[kInnerSlots + 1];
        // The separators' nodes, for the comparisons their kept form cannot decide.
        [[no_unique_address]] std::conditional_t<Keys::kExact, NoNodes, Node* [kInnerSlots]> nodes;
    };

public:
    // Every inner node but the root has two children or more, so 2^32
    // entries need no more inner levels than this.
    static constexpr std::uint32_t kMaxHeight = 32;

    struct Step {
        Inner* node;
        std::uint32_t child;
    };
    // Where a search ended: the leaf and the place of the key in it, held
    // or to be inserted, with the inner nodes passed on the way.
    struct Spot {
        Step path[kMaxHeight];
        std::uint32_t height = 0;
        Leaf* leaf = nullptr;
        std::uint32_t pos = 0;
        bool held = false;
        bool separator = false;  // the key is a separator above its leaf
    };

    SideIndex() noexcept = default;
    SideIndex(const SideIndex&) = delete;
    SideIndex& operator=(const SideIndex&) = delete;
    ~SideIndex() {
        drop();
    }

    [[nodiscard]] bool built() const noexcept {
        return root_ != nullptr;
    }

    Spot find(const Keys& keys, const Probe& key) const noexcept {
        Spot s;
        find(keys, key, s);
        return s;
    }
    // The same into a spot of the caller's, which is large to copy.
    void find(const Keys& keys, const Probe& key, Spot& s) const noexcept {
        s.separator = false;
        void* at = root_;
        for (std::uint32_t level = 0; level < height_; ++level) {
            auto* inner = static_cast<Inner*>(at);
            std::uint32_t child = 0;
            if constexpr (Keys::kExact) {
                // Counting the smaller keys of a node compiles to vector
                // compares with no branch to mispredict.
                child = count_below(inner->keys, inner->count, key, 1);
                s.separator = s.separator || (child > 0 && inner->keys[child - 1] == key);
            } else {
                std::uint32_t high = inner->count;
                while (child < high) {
                    const std::uint32_t mid = (child + high) / 2;
                    const int c = keys.compare(key, inner->keys[mid], [&] { return separator_value(inner, mid); });
                    if (c == 0) {
                        s.separator = true;
                        child = mid + 1;
                        break;
                    }
                    if (c > 0) {
                        child = mid + 1;
                    } else {
                        high = mid;
                    }
                }
            }
            s.path[level] = {inner, child};
            at = inner->children[child];
        }
        s.height = height_;
        s.leaf = static_cast<Leaf*>(at);
        s.held = place_in(keys, key, s.leaf, s.pos);
    }

    // The link of a held key.
    [[nodiscard]] Node** link(const Spot& s) const noexcept {
        return s.leaf->links[s.pos];
    }
    // The link of the largest held key below the spot, or null.
    [[nodiscard]] Node** below(const Spot& s) const noexcept {
        if (s.pos > 0) {
            return s.leaf->links[s.pos - 1];
        }
        return s.leaf->prev == nullptr ? nullptr : s.leaf->prev->links[s.leaf->prev->count - 1];
    }
    // The link of the smallest held key above the spot, or null.
    [[nodiscard]] Node** above(const Spot& s) const noexcept {
        const std::uint32_t next = s.pos + (s.held ? 1 : 0);
        if (next < s.leaf->count) {
            return s.leaf->links[next];
        }
        return s.leaf->next == nullptr ? nullptr : s.leaf->next->links[0];
    }

    // Where the entry of a held key keeps its link, to be written when the
    // key's node moves; valid until the next insert or erase. The children
    // of a node deep in a random tree are near it in order, so the leaf of
    // `near` is tried first.
    Node*** entry(const Keys& keys, const Probe& key, const Spot& near) noexcept {
        std::uint32_t pos = 0;
        if (place_in(keys, key, near.leaf, pos)) {
            return &near.leaf->links[pos];
        }
        const Spot s = find(keys, key);
        return &s.leaf->links[s.pos];
    }

    // Inserts the node that `link` points at where find() left off. False
    // when memory ran out, with the index unchanged.
    bool insert(const Spot& s, const Keys& keys, Node** link) noexcept {
        // A full leaf splits, and so may every full node above it.
        std::uint32_t needed = 0;
        if (s.leaf->count == kLeafSlots) {
            needed = 1;
            for (std::uint32_t level = s.height; level > 0 && s.path[level - 1].node->count == kInnerSlots; --level) {
                ++needed;
            }
            needed += needed == s.height + 1 ? 1 : 0;  // and a new root above them
        }
        void* spare[kMaxHeight + 2];  // a leaf, an inner node per level, a new root
        for (std::uint32_t i = 0; i < needed; ++i) {
            spare[i] = memory::allocate(i == 0 ? sizeof(Leaf) : sizeof(Inner));
            if (spare[i] == nullptr) {
                for (std::uint32_t j = 0; j < i; ++j) {
                    memory::release(spare[j]);
                }
                return false;
            }
        }
        ++size_;
        const Kept kept = keys.kept((*link)->value);
        Leaf* leaf = s.leaf;
        if (needed == 0) {
            put(leaf, s.pos, kept, link);
            return true;
        }
        // The leaf's entries and the new one, split in two.
        Kept all_keys[kLeafSlots + 1];
        Node** all_links[kLeafSlots + 1];
        for (std::uint32_t i = 0, from = 0; i <= kLeafSlots; ++i) {
            const bool here = i == s.pos;
            all_keys[i] = here ? kept : leaf->keys[from];
            all_links[i] = here ? link : leaf->links[from++];
        }
        const std::uint32_t left = split_point(kLeafSlots + 1, 1, leaf->prev == nullptr && s.pos == 0,
                                               leaf->next == nullptr && s.pos == kLeafSlots);
        auto* right = new (spare[0]) Leaf{};
        fill(leaf, all_keys, all_links, 0, left);
        fill(right, all_keys, all_links, left, kLeafSlots + 1);
        right->prev = leaf;
        right->next = leaf->next;
        if (leaf->next != nullptr) {
            leaf->next->prev = right;
        }
        leaf->next = right;
        // The separator of the new node goes up, splitting full parents.
        Kept up_key = right->keys[0];
        Node* up_node = *right->links[0];
        void* up_child = right;
        for (std::uint32_t level = s.height, next = 1; level > 0; --level) {
            Inner* inner = s.path[level - 1].node;
            const std::uint32_t at = s.path[level - 1].child;
            if (inner->count < kInnerSlots) {
                open(inner, at, up_key, up_node, up_child);
                return true;
            }
            Kept keys_all[kInnerSlots + 1];
            Node* nodes_all[kInnerSlots + 1];
            void* children_all[kInnerSlots + 2];
            for (std::uint32_t i = 0, from = 0; i <= kInnerSlots; ++i) {
                const bool here = i == at;
                keys_all[i] = here ? up_key : inner->keys[from];
                nodes_all[i] = here ? up_node : separator_node(inner, from);
                from += here ? 0 : 1;
            }
            for (std::uint32_t i = 0, from = 0; i <= kInnerSlots + 1; ++i) {
                const bool here = i == at + 1;
                children_all[i] = here ? up_child : inner->children[from];
                from += here ? 0 : 1;
            }
            const std::uint32_t children = split_point(kInnerSlots + 2, 2, at == 0 && on_edge(s, level - 1, false),
                                                       at == kInnerSlots && on_edge(s, level - 1, true));
            auto* sibling = new (spare[next++]) Inner{};
            spread(inner, keys_all, nodes_all, children_all, 0, children);
            spread(sibling, keys_all, nodes_all, children_all, children, kInnerSlots + 2);
            up_key = keys_all[children - 1];
            up_node = nodes_all[children - 1];
            up_child = sibling;
        }
        auto* top = new (spare[needed - 1]) Inner{};
        top->count = 1;
        top->keys[0] = up_key;
        set_node(top, 0, up_node);
        top->children[0] = root_;
        top->children[1] = up_child;
        root_ = top;
        ++height_;
        return true;
    }

    // Takes out the held key at the spot. A key that was also a separator
    // must then be passed to replace_separator().
    void erase(const Spot& s) noexcept {
        --size_;
        Leaf* leaf = s.leaf;
        for (std::uint32_t i = s.pos; i + 1 < leaf->count; ++i) {
            leaf->keys[i] = leaf->keys[i + 1];
            leaf->links[i] = leaf->links[i + 1];
        }
        --leaf->count;
        if (s.height == 0) {
            if (leaf->count == 0) {
                memory::release(leaf);
                root_ = nullptr;
            }
            return;
        }
        if (leaf->count >= kLeafLeast) {
            return;
        }
        Inner* parent = s.path[s.height - 1].node;
        const std::uint32_t i = s.path[s.height - 1].child;
        auto* left = i > 0 ? static_cast<Leaf*>(parent->children[i - 1]) : nullptr;
        auto* right = i < parent->count ? static_cast<Leaf*>(parent->children[i + 1]) : nullptr;
        if (left != nullptr && left->count > kLeafLeast) {
            put(leaf, 0, left->keys[left->count - 1], left->links[left->count - 1]);
            --left->count;
            set_separator_from(parent, i - 1, leaf, 0);
            return;
        }
        if (right != nullptr && right->count > kLeafLeast) {
            put(leaf, leaf->count, right->keys[0], right->links[0]);
            for (std::uint32_t k = 0; k + 1 < right->count; ++k) {
                right->keys[k] = right->keys[k + 1];
                right->links[k] = right->links[k + 1];
            }
            --right->count;
            set_separator_from(parent, i, right, 0);
            return;
        }
        // Two leaves that fit in one: the right one empties into the left.
        // Below the root, every node has a sibling.
        Leaf* keep = left != nullptr ? left : leaf;
        Leaf* gone = left != nullptr ? leaf : right;
        if (gone == nullptr) {
            return;
        }
        for (std::uint32_t k = 0; k < gone->count; ++k) {
            keep->keys[keep->count] = gone->keys[k];
            keep->links[keep->count++] = gone->links[k];
        }
        keep->next = gone->next;
        if (gone->next != nullptr) {
            gone->next->prev = keep;
        }
        memory::release(gone);
        close(parent, left != nullptr ? i - 1 : i);
        rebalance(s, s.height - 1);
    }

    // Once a key that was a separator is gone, the separator becomes the
    // next larger key, the smallest of the subtree on its right. `key` is
    // still readable; a merge may have taken the separator out already.
    void replace_separator(const Keys& keys, const Probe& key) noexcept {
        if (root_ == nullptr) {
            return;
        }
        void* at = root_;
        Inner* holder = nullptr;
        std::uint32_t slot = 0;
        for (std::uint32_t level = 0; level < height_; ++level) {
            auto* inner = static_cast<Inner*>(at);
            std::uint32_t child = 0;
            while (child < inner->count) {
                const int c = keys.compare(key, inner->keys[child], [&] { return separator_value(inner, child); });
                if (c < 0) {
                    break;
                }
                if (c == 0) {
                    holder = inner;
                    slot = child;
                }
                ++child;
            }
            at = inner->children[child];
        }
        if (holder != nullptr) {
            // The search went right of it, to the leftmost leaf of its subtree.
            set_separator_from(holder, slot, static_cast<Leaf*>(at), 0);
        }
    }

    // Builds the index over the tree: its links in order, appended. False,
    // with nothing held, when memory ran out.
    bool build(Node*& root, std::int32_t count, const Keys& keys) noexcept {
        drop();
        if (root == nullptr) {
            return true;
        }
        // The links whose left subtree is still to be walked.
        auto** waiting = static_cast<Node***>(memory::allocate(sizeof(Node**) * static_cast<std::uint32_t>(count)));
        if (waiting == nullptr) {
            return false;
        }
        std::uint32_t depth = 0;
        for (Node** at = &root;;) {
            for (; *at != nullptr; at = &(*at)->left) {
                waiting[depth++] = at;
            }
            if (depth == 0) {
                break;
            }
            at = waiting[--depth];
            if (!append(keys, at)) {
                memory::release(waiting);
                drop();
                return false;
            }
            at = &(*at)->right;
        }
        memory::release(waiting);
        return true;
    }

    // Forgets everything.
    void drop() noexcept {
        if (root_ != nullptr) {
            release(root_, height_);
        }
        root_ = nullptr;
        height_ = 0;
        size_ = 0;
    }

    // Whether a plain descent of `depth` nodes may start a build. After
    // memory ran out, builds wait until descents have passed as many nodes
    // as the count: the retry then costs no more than the descents it
    // saves, and a failure that passes costs O(n) once.
    [[nodiscard]] bool may_build(std::uint32_t depth) noexcept {
        if (wait_ <= depth) {
            wait_ = 0;
            return true;
        }
        wait_ -= depth;
        return false;
    }
    // Used when memory ran out: plain descents for a while.
    void give_up(std::int32_t count) noexcept {
        drop();
        wait_ = count < 1 ? 1U : static_cast<std::uint32_t>(count);
    }
    // A collection emptied by Clear starts afresh.
    void reset() noexcept {
        drop();
        wait_ = 0;
    }

private:
    template <class Structure>
    friend struct test::Inspector;

    // The place in a node's keys of the first key above (equal: 1) or at
    // least (equal: 0) the given one.
    static std::uint32_t count_below(const Kept* kept, std::uint32_t count, const Probe& key, unsigned equal) noexcept {
        std::uint32_t below = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            below += kept[i] < key || (equal != 0 && kept[i] == key) ? 1 : 0;
        }
        return below;
    }

    // The place of a key in a leaf, held or to be inserted; true when held.
    static bool place_in(const Keys& keys, const Probe& key, const Leaf* leaf, std::uint32_t& pos) noexcept {
        if constexpr (Keys::kExact) {
            pos = count_below(leaf->keys, leaf->count, key, 0);
            return pos < leaf->count && leaf->keys[pos] == key;
        } else {
            std::uint32_t low = 0;
            std::uint32_t high = leaf->count;
            while (low < high) {
                const std::uint32_t mid = (low + high) / 2;
                const int c = keys.compare(key, leaf->keys[mid], [&] { return (*leaf->links[mid])->value; });
                if (c == 0) {
                    pos = mid;
                    return true;
                }
                if (c > 0) {
                    low = mid + 1;
                } else {
                    high = mid;
                }
            }
            pos = low;
            return false;
        }
    }

    static const char* separator_value(const Inner* inner, std::uint32_t i) noexcept {
        if constexpr (Keys::kExact) {
            static_cast<void>(inner);
            static_cast<void>(i);
            return nullptr;
        } else {
            return inner->nodes[i]->value;
        }
    }
    static Node* separator_node(const Inner* inner, std::uint32_t i) noexcept {
        if constexpr (Keys::kExact) {
            static_cast<void>(inner);
            static_cast<void>(i);
            return nullptr;
        } else {
            return inner->nodes[i];
        }
    }
    static void set_node(Inner* inner, std::uint32_t i, Node* node) noexcept {
        if constexpr (!Keys::kExact) {
            inner->nodes[i] = node;
        } else {
            static_cast<void>(inner);
            static_cast<void>(i);
            static_cast<void>(node);
        }
    }
    // Separator i becomes the key at place k of a leaf.
    static void set_separator_from(Inner* inner, std::uint32_t i, const Leaf* leaf, std::uint32_t k) noexcept {
        inner->keys[i] = leaf->keys[k];
        set_node(inner, i, *leaf->links[k]);
    }

    // How many of `total` entries (or children) stay in the left node of a
    // split. A split made by the smallest or the largest value of all gives
    // the new outer node only `outer` of them, so that ascending and
    // descending Adds leave full nodes behind; any other splits in half.
    static std::uint32_t split_point(std::uint32_t total, std::uint32_t outer, bool at_start, bool at_end) noexcept {
        if (at_end) {
            return total - outer;
        }
        return at_start ? outer : total / 2;
    }
    // Whether the inner node at `level` of the path is the first (or last)
    // of its level.
    static bool on_edge(const Spot& s, std::uint32_t level, bool last) noexcept {
        for (std::uint32_t upper = 0; upper < level; ++upper) {
            if (s.path[upper].child != (last ? s.path[upper].node->count : 0)) {
                return false;
            }
        }
        return true;
    }

    static void put(Leaf* leaf, std::uint32_t at, Kept key, Node** link) noexcept {
        for (std::uint32_t i = leaf->count; i > at; --i) {
            leaf->keys[i] = leaf->keys[i - 1];
            leaf->links[i] = leaf->links[i - 1];
        }
        leaf->keys[at] = key;
        leaf->links[at] = link;
        ++leaf->count;
    }
    static void fill(Leaf* leaf, const Kept* keys, Node** const* links, std::uint32_t from, std::uint32_t to) noexcept {
        leaf->count = to - from;
        for (std::uint32_t i = from; i < to; ++i) {
            leaf->keys[i - from] = keys[i];
            leaf->links[i - from] = links[i];
        }
    }
    // Children [from, to) and the separators between them.
    static void spread(Inner* inner, const Kept* keys, Node* const* nodes, void* const* children, std::uint32_t from,
                       std::uint32_t to) noexcept {
        inner->count = to - from - 1;
        for (std::uint32_t i = from; i < to; ++i) {
            inner->children[i - from] = children[i];
            if (i + 1 < to) {
                inner->keys[i - from] = keys[i];
                set_node(inner, i - from, nodes[i]);
            }
        }
    }
    // Separator `at` and child `at + 1` are new.
    static void open(Inner* inner, std::uint32_t at, Kept key, Node* node, void* child) noexcept {
        for (std::uint32_t i = inner->count; i > at; --i) {
            inner->keys[i] = inner->keys[i - 1];
            set_node(inner, i, separator_node(inner, i - 1));
            inner->children[i + 1] = inner->children[i];
        }
        inner->keys[at] = key;
        set_node(inner, at, node);
        inner->children[at + 1] = child;
        ++inner->count;
    }
    // Separator `at` and child `at + 1` go.
    static void close(Inner* inner, std::uint32_t at) noexcept {
        for (std::uint32_t i = at; i + 1 < inner->count; ++i) {
            inner->keys[i] = inner->keys[i + 1];
            set_node(inner, i, separator_node(inner, i + 1));
            inner->children[i + 1] = inner->children[i + 2];
        }
        --inner->count;
    }

    // The inner node at `level` of the path lost a child; it borrows from
    // or merges with a sibling, and so on upwards.
    void rebalance(const Spot& s, std::uint32_t level) noexcept {
        for (;; --level) {
            Inner* inner = s.path[level].node;
            if (level == 0) {
                if (inner->count == 0) {
                    root_ = inner->children[0];
                    --height_;
                    memory::release(inner);
                }
                return;
            }
            if (inner->count + 1 >= kInnerLeast) {
                return;
            }
            Inner* parent = s.path[level - 1].node;
            const std::uint32_t i = s.path[level - 1].child;
            auto* left = i > 0 ? static_cast<Inner*>(parent->children[i - 1]) : nullptr;
            auto* right = i < parent->count ? static_cast<Inner*>(parent->children[i + 1]) : nullptr;
            if (left != nullptr && left->count + 1 > kInnerLeast) {
                // The parent's separator comes down in front; the left's last goes up.
                for (std::uint32_t k = inner->count; k > 0; --k) {
                    inner->keys[k] = inner->keys[k - 1];
                    set_node(inner, k, separator_node(inner, k - 1));
                }
                for (std::uint32_t k = inner->count + 1; k > 0; --k) {
                    inner->children[k] = inner->children[k - 1];
                }
                inner->keys[0] = parent->keys[i - 1];
                set_node(inner, 0, separator_node(parent, i - 1));
                inner->children[0] = left->children[left->count];
                ++inner->count;
                parent->keys[i - 1] = left->keys[left->count - 1];
                set_node(parent, i - 1, separator_node(left, left->count - 1));
                --left->count;
                return;
            }
            if (right != nullptr && right->count + 1 > kInnerLeast) {
                inner->keys[inner->count] = parent->keys[i];
                set_node(inner, inner->count, separator_node(parent, i));
                inner->children[inner->count + 1] = right->children[0];
                ++inner->count;
                parent->keys[i] = right->keys[0];
                set_node(parent, i, separator_node(right, 0));
                for (std::uint32_t k = 0; k + 1 < right->count; ++k) {
                    right->keys[k] = right->keys[k + 1];
                    set_node(right, k, separator_node(right, k + 1));
                }
                for (std::uint32_t k = 0; k < right->count; ++k) {
                    right->children[k] = right->children[k + 1];
                }
                --right->count;
                return;
            }
            // Merge: the right node and the separator between empty into the left.
            Inner* keep = left != nullptr ? left : inner;
            Inner* gone = left != nullptr ? inner : right;
            if (gone == nullptr) {
                return;
            }
            const std::uint32_t between = left != nullptr ? i - 1 : i;
            keep->keys[keep->count] = parent->keys[between];
            set_node(keep, keep->count, separator_node(parent, between));
            ++keep->count;
            for (std::uint32_t k = 0; k < gone->count; ++k) {
                keep->keys[keep->count + k] = gone->keys[k];
                set_node(keep, keep->count + k, separator_node(gone, k));
            }
            for (std::uint32_t k = 0; k <= gone->count; ++k) {
                keep->children[keep->count + k] = gone->children[k];
            }
            keep->count += gone->count;
            memory::release(gone);
            close(parent, between);
        }
    }

    // Appends a key larger than every held one: a search down the last
    // children, then an insert.
    bool append(const Keys& keys, Node** link) noexcept {
        if (root_ == nullptr) {
            void* block = memory::allocate(sizeof(Leaf));
            if (block == nullptr) {
                return false;
            }
            auto* leaf = new (block) Leaf{};
            put(leaf, 0, keys.kept((*link)->value), link);
            root_ = leaf;
            size_ = 1;
            return true;
        }
        Spot s;
        void* at = root_;
        for (std::uint32_t level = 0; level < height_; ++level) {
            auto* inner = static_cast<Inner*>(at);
            s.path[level] = {inner, inner->count};
            at = inner->children[inner->count];
        }
        s.height = height_;
        s.leaf = static_cast<Leaf*>(at);
        s.pos = s.leaf->count;
        return insert(s, keys, link);
    }

    // Frees a subtree; the recursion is as deep as the index is high.
    static void release(void* node, std::uint32_t height) noexcept {
        if (height > 0) {
            auto* inner = static_cast<Inner*>(node);
            for (std::uint32_t i = 0; i <= inner->count; ++i) {
                release(inner->children[i], height - 1);
            }
        }
        memory::release(node);
    }

    void* root_ = nullptr;      // a Leaf when height_ is 0, else an Inner
    std::uint32_t height_ = 0;  // inner levels
    std::uint32_t size_ = 0;
    std::uint32_t wait_ = 0;  // nodes plain descents must pass before a build
};

}  // namespace sorvel
