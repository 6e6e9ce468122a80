// An ordered side index over a collection's values: a B+ tree whose entries
// map each held value to the link that points at its node (the root field or
// a parent's left or right). A search passes a few wide nodes instead of one
// tree node per level, so a tree of any shape is searched, grown and pruned
// in O(log n) while it keeps exactly the shape plain descents give it.
//
// Leaf entries keep what the keys type says of a value (the value itself, or
// a string's prefix) and the value's link; leaves are chained both ways for
// the neighbours of a place. An inner node has an entry per child: the child
// and the smallest key below it, with, for strings, that key's node for the
// comparisons a prefix cannot decide. So leaves and inner nodes are both rows
// of entries, and each move between nodes (split, borrow from either side,
// merge) is written once for both. Nothing allocates but insert() and
// build(), and those only before they change anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "collections/inspection.hpp"
#include "collections/memory.hpp"

namespace sorvel {

template <class Node, class Keys, std::uint32_t LeafSlots, std::uint32_t InnerSlots>
class SideIndex {
    static_assert(LeafSlots >= 3 && InnerSlots >= 3);

public:
    using Kept = typename Keys::Kept;
    using Probe = typename Keys::Probe;
    static constexpr bool kExact = Keys::kExact;

    // Every inner node but the root has two children or more, so 2^32
    // entries need no more inner levels than this.
    static constexpr std::uint32_t kMaxHeight = 32;

private:
    struct Leaf {
        static constexpr std::uint32_t kSlots = LeafSlots;
        std::uint32_t count;
        Leaf* prev;
        Leaf* next;
        Kept keys[kSlots];
        Node** links[kSlots];
    };
    struct NoNodes {};
    struct Inner {
        static constexpr std::uint32_t kSlots = InnerSlots;
        std::uint32_t count;  // children
        Kept keys[kSlots];
        void* children[kSlots];
        [[no_unique_address]] std::conditional_t<Keys::kExact, NoNodes, Node* [kSlots]> nodes;
    };
    // Below this a node that lost an entry borrows or merges. Splits at
    // either end of the order leave the outer node nearly empty, so that
    // ascending or descending Adds fill their nodes; only the first and last
    // node of a level may stay below it.
    template <class N>
    static constexpr std::uint32_t kLeast = (N::kSlots + 1) / 2;
    struct Step {
        Inner* node;
        std::uint32_t child;
    };

public:
    // Where a search ended: the leaf and the place of the key in it, held or
    // to be inserted, with the inner nodes passed on the way. Only the index
    // reads it, and only until its next change.
    class Spot {
    public:
        [[nodiscard]] bool held() const noexcept { return held_; }

    private:
        friend SideIndex;
        Step path_[kMaxHeight];
        std::uint32_t height_ = 0;
        Leaf* leaf_ = nullptr;
        std::uint32_t pos_ = 0;
        bool held_ = false;
    };

    SideIndex() noexcept = default;
    SideIndex(const SideIndex&) = delete;
    SideIndex& operator=(const SideIndex&) = delete;
    ~SideIndex() { drop(); }

    [[nodiscard]] bool built() const noexcept { return root_ != nullptr; }

    void find(const Keys& keys, const Probe& key, Spot& s) const noexcept {
        void* at = root_;
        for (std::uint32_t level = 0; level < height_; ++level) {
            auto* inner = static_cast<Inner*>(at);
            const std::uint32_t child = child_for(keys, key, inner);
            s.path_[level] = {inner, child};
            at = inner->children[child];
        }
        s.height_ = height_;
        s.leaf_ = static_cast<Leaf*>(at);
        s.held_ = place_in(keys, key, s.leaf_, s.pos_);
    }

    // The link of the held key at the spot.
    [[nodiscard]] Node** link(const Spot& s) const noexcept { return s.leaf_->links[s.pos_]; }
    // The link of the largest held key below the spot, or null.
    [[nodiscard]] Node** below(const Spot& s) const noexcept {
        if (s.pos_ > 0) {
            return s.leaf_->links[s.pos_ - 1];
        }
        const Leaf* prev = s.leaf_->prev;
        return prev == nullptr ? nullptr : prev->links[prev->count - 1];
    }
    // The link of the smallest held key above the spot, or null.
    [[nodiscard]] Node** above(const Spot& s) const noexcept {
        const std::uint32_t next = s.pos_ + (s.held_ ? 1 : 0);
        if (next < s.leaf_->count) {
            return s.leaf_->links[next];
        }
        return s.leaf_->next == nullptr ? nullptr : s.leaf_->next->links[0];
    }

    // Inserts the node that `link` points at where find() left off. False
    // when memory ran out, with the index unchanged.
    bool insert(const Spot& s, const Keys& keys, Node** link) noexcept {
        Spares spares;
        if (!spares.take(nodes_to_split(s))) {
            return false;
        }
        ++size_;
        grow(s, {keys.kept((*link)->value), link}, spares);
        return true;
    }

    // Takes out the held key at the spot. `detach` takes its node out of the
    // tree and gives the links its smaller and larger children hang from
    // now. Their entries are found before it runs, while every link still
    // leads to its node, and rewritten after.
    template <class Detach>
    void erase(const Keys& keys, const Spot& s, Detach&& detach) noexcept {
        const Node* removed = *link(s);
        const Place smaller = removed->left == nullptr ? Place{} : locate(keys, removed->left, s);
        const Place larger = removed->right == nullptr ? Place{} : locate(keys, removed->right, s);
        const auto [to_smaller, to_larger] = detach();
        relink(smaller, to_smaller);
        relink(larger, to_larger);
        --size_;
        shrink(s);
    }

    // Builds the index over the tree: its links in order, appended. False,
    // with nothing held, when memory ran out.
    bool build(Node*& root, std::int32_t count, const Keys& keys) noexcept {
        // The walk keeps the links whose left subtree is still to be walked.
        // A random tree's fit on the stack; only a deeper tree takes a block
        // as long as the count. (A block that large would also have the C
        // runtime's heap gather up every small block freed before it.)
        Node** shallow[kShallowWalk];
        Walk walked = walk(root, keys, shallow, kShallowWalk);
        if (walked == Walk::too_deep) {
            const auto n = static_cast<std::uint32_t>(count);
            auto** waiting = static_cast<Node***>(memory::allocate(sizeof(Node**) * n));
            walked = waiting == nullptr ? Walk::failed : walk(root, keys, waiting, n);
            memory::release(waiting);
        }
        return walked == Walk::whole;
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

private:
    template <class Structure>
    friend struct test::Inspector;

    // An entry as it moves up: the smallest key of a node, with its node
    // when the key needs one, and the node.
    struct Up {
        Kept key;
        Node* node;
        void* child;
    };
    struct LeafEntry {
        Kept key;
        Node** link;
    };
    // A held key's entry.
    struct Place {
        Leaf* leaf = nullptr;
        std::uint32_t pos = 0;
    };

    // The blocks an insert may need, taken before it changes anything.
    struct Spares {
        void* blocks[kMaxHeight + 2];  // a leaf, an inner node a level, a new root
        std::uint32_t taken = 0;
        std::uint32_t used = 0;
        Spares() noexcept = default;
        Spares(const Spares&) = delete;
        Spares& operator=(const Spares&) = delete;
        ~Spares() {
            for (std::uint32_t i = used; i < taken; ++i) {
                memory::release(blocks[i]);
            }
        }
        bool take(std::uint32_t n) noexcept {
            for (; taken < n; ++taken) {
                blocks[taken] = memory::allocate(taken == 0 ? sizeof(Leaf) : sizeof(Inner));
                if (blocks[taken] == nullptr) {
                    return false;
                }
            }
            return true;
        }
        template <class N>
        N* next() noexcept {
            return new (blocks[used++]) N{};
        }
    };

    // ---- Reading nodes.

#if defined(__SSE2__) || defined(__ARM_NEON)
    static constexpr bool kVectorCompares = true;
#else
    static constexpr bool kVectorCompares = false;
#endif
    static constexpr std::size_t kLineBytes = 64;
    // How many of the first n sorted keys `below` holds for. Where vector
    // compares take four keys or more at once, counting them all has no
    // branch to mispredict; elsewhere (string prefixes, and 32-bit x86
    // without SSE2, the product DLL's target) a halving without branches
    // reads log2 n keys instead of all of them.
    template <class Below>
    static std::uint32_t count_below(const Kept* keys, std::uint32_t n, Below below) noexcept {
        if constexpr (kVectorCompares && sizeof(Kept) <= 4) {
            std::uint32_t c = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                c += below(keys[i]) ? 1 : 0;
            }
            return c;
        } else {
            if (n == 0) {
                return 0;
            }
            // The halving's reads depend on each other: ask for every line
            // of the keys at once, so that their misses overlap.
            for (std::size_t line = 0; line < n * sizeof(Kept); line += kLineBytes) {
                __builtin_prefetch(reinterpret_cast<const char*>(keys) + line);
            }
            const Kept* base = keys;
            for (; n > 1; n -= n / 2) {
                base = below(base[n / 2]) ? base + n / 2 : base;
            }
            return static_cast<std::uint32_t>(base - keys) + (below(*base) ? 1 : 0);
        }
    }

    // The child of an inner node to search for a key: the last whose
    // smallest key is not above it.
    static std::uint32_t child_for(const Keys& keys, const Probe& key, const Inner* inner) noexcept {
        const Kept* separators = inner->keys + 1;
        const std::uint32_t n = inner->count - 1;
        if constexpr (Keys::kExact) {
            return count_below(separators, n, [&](Kept k) { return k <= key; });
        } else {
            auto [low, high] = ties(separators, n, key.prefix);
            while (low < high) {
                const std::uint32_t mid = (low + high) / 2;
                if (keys.compare(key, separators[mid], [&] { return inner->nodes[mid + 1]->value; }) < 0) {
                    high = mid;
                } else {
                    low = mid + 1;
                }
            }
            return low;
        }
    }

    // The place of a key in a leaf, held or to be inserted; true when held.
    static bool place_in(const Keys& keys, const Probe& key, const Leaf* leaf, std::uint32_t& pos) noexcept {
        if constexpr (Keys::kExact) {
            pos = count_below(leaf->keys, leaf->count, [&](Kept k) { return k < key; });
            return pos < leaf->count && leaf->keys[pos] == key;
        } else {
            auto [low, high] = ties(leaf->keys, leaf->count, key.prefix);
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

    // The run of the first n sorted kept keys equal to `kept`: the keys
    // before it are smaller, those after larger. Only the run needs the
    // held values to be compared, and it is usually empty.
    struct Range {
        std::uint32_t low;
        std::uint32_t high;
    };
    static Range ties(const Kept* keys, std::uint32_t n, Kept kept) noexcept {
        const std::uint32_t low = count_below(keys, n, [&](Kept k) { return k < kept; });
        if (low == n || keys[low] != kept) {
            return {low, low};
        }
        return {low, low + count_below(keys + low, n - low, [&](Kept k) { return k == kept; })};
    }

    // The entry of a held node. The children of a node deep in a random tree
    // are near it in order, so the leaf of `near` is tried first.
    Place locate(const Keys& keys, const Node* node, const Spot& near) const noexcept {
        const Probe key = keys.probe(node->value);
        Place p{near.leaf_, 0};
        if (!place_in(keys, key, p.leaf, p.pos)) {
            Spot s;
            find(keys, key, s);
            p = {s.leaf_, s.pos_};
        }
        return p;
    }
    static void relink(const Place& p, Node** link) noexcept {
        if (p.leaf != nullptr) {
            p.leaf->links[p.pos] = link;
        }
    }

    // The smallest key of a node, as its parent's entry keeps it.
    static Up first_of(Leaf* leaf) noexcept {
        return {leaf->keys[0], Keys::kExact ? nullptr : *leaf->links[0], leaf};
    }
    static Up first_of(Inner* inner) noexcept {
        return {inner->keys[0], node_at(inner, 0), inner};
    }
    static Node* node_at(const Inner* inner, std::uint32_t i) noexcept {
        if constexpr (Keys::kExact) {
            return nullptr;
        } else {
            return inner->nodes[i];
        }
    }

    // ---- Writing entries: the only code that moves them.

    // Copies n items that may overlap. On 64-bit targets the C runtime's
    // memmove beats a loop even for a few entries; on 32-bit ones (msvcrt,
    // under the product DLL) its call costs more than such a short move, so
    // a loop copies in the direction that keeps the items.
    template <class T>
    static void shift(T* to, const T* from, std::uint32_t n) noexcept {
        if constexpr (sizeof(void*) >= 8) {
            // NOLINTNEXTLINE(bugprone-sizeof-expression): the items are links, pointers by design
            std::memmove(to, from, n * sizeof(T));
        } else {
            shift_by_loop(to, from, n);
        }
    }
    template <class T>
    [[gnu::noinline]] static void shift_by_loop(T* to, const T* from, std::uint32_t n) noexcept {
        if (to > from) {
            for (std::uint32_t i = n; i > 0; --i) {
                to[i - 1] = from[i - 1];
            }
        } else {
            for (std::uint32_t i = 0; i < n; ++i) {
                to[i] = from[i];
            }
        }
    }

    // Moves n entries of `from`, starting at `first`, to place `at` of `to`
    // (the same node or another); counts are the caller's.
    static void move(Leaf* to, std::uint32_t at, const Leaf* from, std::uint32_t first, std::uint32_t n) noexcept {
        shift(&to->keys[at], &from->keys[first], n);
        shift(&to->links[at], &from->links[first], n);
    }
    static void move(Inner* to, std::uint32_t at, const Inner* from, std::uint32_t first, std::uint32_t n) noexcept {
        shift(&to->keys[at], &from->keys[first], n);
        shift(&to->children[at], &from->children[first], n);
        if constexpr (!Keys::kExact) {
            shift(&to->nodes[at], &from->nodes[first], n);
        }
    }
    static void set(Leaf* leaf, std::uint32_t i, const LeafEntry& e) noexcept {
        leaf->keys[i] = e.key;
        leaf->links[i] = e.link;
    }
    static void set(Inner* inner, std::uint32_t i, const Up& e) noexcept {
        inner->keys[i] = e.key;
        inner->children[i] = e.child;
        if constexpr (!Keys::kExact) {
            inner->nodes[i] = e.node;
        }
    }
    // Entry i of an inner node takes its child's smallest key again.
    template <class N>
    static void refresh(Inner* parent, std::uint32_t i, N* child) noexcept {
        set(parent, i, first_of(child));
    }

    template <class N, class Entry>
    static void put(N* node, std::uint32_t at, const Entry& e) noexcept {
        move(node, at + 1, node, at, node->count - at);
        set(node, at, e);
        ++node->count;
    }
    template <class N>
    static void take(N* node, std::uint32_t at) noexcept {
        move(node, at, node, at + 1, node->count - at - 1);
        --node->count;
    }

    // The four moves between neighbours, each for leaves and inner nodes.
    // The caller refreshes the parent's entries.
    template <class N>
    static void split(N* node, N* right, std::uint32_t keep) noexcept {
        move(right, 0, node, keep, node->count - keep);
        right->count = node->count - keep;
        node->count = keep;
        if constexpr (std::is_same_v<N, Leaf>) {
            chain(node, right);
        }
    }
    template <class N>
    static void borrow_from_left(N* left, N* node) noexcept {
        move(node, 1, node, 0, node->count++);
        move(node, 0, left, --left->count, 1);
    }
    template <class N>
    static void borrow_from_right(N* node, N* right) noexcept {
        move(node, node->count++, right, 0, 1);
        take(right, 0);
    }
    // The right node empties into the left one and is freed.
    template <class N>
    static void merge(N* left, N* right) noexcept {
        move(left, left->count, right, 0, right->count);
        left->count += right->count;
        if constexpr (std::is_same_v<N, Leaf>) {
            left->next = right->next;
            if (right->next != nullptr) {
                right->next->prev = left;
            }
        }
        memory::release(right);
    }
    static void chain(Leaf* left, Leaf* right) noexcept {
        right->prev = left;
        right->next = left->next;
        if (left->next != nullptr) {
            left->next->prev = right;
        }
        left->next = right;
    }

    // ---- Insert.

    // The blocks an insert at the spot needs: none unless the leaf is full,
    // then a leaf, a node for every full inner node above it, and a new root
    // when they are all full.
    std::uint32_t nodes_to_split(const Spot& s) const noexcept {
        if (s.leaf_->count < Leaf::kSlots) {
            return 0;
        }
        std::uint32_t needed = 1;
        std::uint32_t level = s.height_;
        for (; level > 0 && s.path_[level - 1].node->count == Inner::kSlots; --level) {
            ++needed;
        }
        return needed + (level == 0 ? 1 : 0);
    }

    // Puts the entry into the leaf, splitting it and every full node above.
    void grow(const Spot& s, const LeafEntry& e, Spares& spares) noexcept {
        std::uint32_t level = s.height_;
        Up up{};
        if (!place(s, level, s.leaf_, s.pos_, e, spares, up)) {
            return;
        }
        for (; level > 0; --level) {
            const Step& step = s.path_[level - 1];
            if (!place(s, level - 1, step.node, step.child + 1, up, spares, up)) {
                return;
            }
        }
        auto* top = spares.template next<Inner>();
        set(top, 0, height_ == 0 ? first_of(static_cast<Leaf*>(root_)) : first_of(static_cast<Inner*>(root_)));
        set(top, 1, up);
        top->count = 2;
        root_ = top;
        ++height_;
    }

    // Places an entry at `at` of a node at `level`. A full node splits
    // first, and the new right node's entry goes into `up`: true then.
    template <class N, class Entry>
    bool place(const Spot& s, std::uint32_t level, N* node, std::uint32_t at, Entry e, Spares& spares,
               Up& up) noexcept {
        if (node->count < N::kSlots) {
            put(node, at, e);
            if (at == 0) {
                refresh_up(s, level);
            }
            return false;
        }
        // Of the entries and the new one, how many stay on the left. A new
        // first or last entry of the whole level leaves the outer node only
        // itself, with the child beside it in an inner node, which keeps two.
        constexpr std::uint32_t kOuter = std::is_same_v<N, Leaf> ? 1 : 2;
        const bool first = at == kOuter - 1 && on_edge(s, level, false);
        const bool last = at == N::kSlots && on_edge(s, level, true);
        const std::uint32_t total = N::kSlots + 1;
        const std::uint32_t left = last ? total - kOuter : first ? kOuter : total / 2;
        auto* right = spares.template next<N>();
        const bool here = at < left;
        split(node, right, here ? left - 1 : left);
        put(here ? node : right, here ? at : at - left, e);
        if (here && at == 0) {
            refresh_up(s, level);
        }
        up = first_of(right);
        return true;
    }

    // A node whose smallest key changed: its parent's entry follows, and
    // so on up while it is the parent's first.
    void refresh_up(const Spot& s, std::uint32_t level) noexcept {
        void* node = level == s.height_ ? static_cast<void*>(s.leaf_) : s.path_[level].node;
        for (; level > 0; --level) {
            const Step& step = s.path_[level - 1];
            if (level == s.height_) {
                refresh(step.node, step.child, static_cast<Leaf*>(node));
            } else {
                refresh(step.node, step.child, static_cast<Inner*>(node));
            }
            if (step.child != 0) {
                return;
            }
            node = step.node;
        }
    }

    // Whether the node at `level` of the path is the first (or last) of its level.
    static bool on_edge(const Spot& s, std::uint32_t level, bool last) noexcept {
        for (std::uint32_t upper = 0; upper < level; ++upper) {
            if (s.path_[upper].child != (last ? s.path_[upper].node->count - 1 : 0)) {
                return false;
            }
        }
        return true;
    }

    // ---- Erase.

    // Takes the spot's entry out of its leaf; a node left below its least
    // borrows from or merges with a neighbour, and so on upwards.
    void shrink(const Spot& s) noexcept {
        Leaf* leaf = s.leaf_;
        take(leaf, s.pos_);
        if (s.pos_ == 0 && leaf->count > 0) {
            refresh_up(s, s.height_);
        }
        if (s.height_ == 0) {
            if (leaf->count == 0) {
                drop();
            }
            return;
        }
        if (!rebalance(s, s.height_, leaf)) {
            return;
        }
        for (std::uint32_t level = s.height_ - 1; level > 0; --level) {
            if (!rebalance(s, level, s.path_[level].node)) {
                return;
            }
        }
        lower_root();
    }

    // A node at `level` of the path that may have fallen below its least.
    // True when it merged, and its parent lost an entry.
    template <class N>
    bool rebalance(const Spot& s, std::uint32_t level, N* node) noexcept {
        if (node->count >= kLeast<N>) {
            return false;
        }
        Inner* parent = s.path_[level - 1].node;
        const std::uint32_t i = s.path_[level - 1].child;
        if (i > 0) {
            auto* left = static_cast<N*>(parent->children[i - 1]);
            if (left->count > kLeast<N>) {
                borrow_from_left(left, node);
                refresh(parent, i, node);
                return false;
            }
            merge(left, node);
            take(parent, i);
            return true;
        }
        // The first child: what it gains from the right comes after an
        // empty node's new smallest key. Below the root, every node has a
        // neighbour.
        auto* right = static_cast<N*>(parent->children[1]);
        const bool emptied = node->count == 0;
        const bool merges = right->count <= kLeast<N>;
        if (merges) {
            merge(node, right);
            take(parent, 1);
        } else {
            borrow_from_right(node, right);
            refresh(parent, 1, right);
        }
        if (emptied) {
            refresh_up(s, level);
        }
        return merges;
    }

    // A root left with one child gives way to it.
    void lower_root() noexcept {
        auto* root = static_cast<Inner*>(root_);
        if (root->count == 1) {
            root_ = root->children[0];
            --height_;
            memory::release(root);
        }
    }

    // ---- Build and free.

    static constexpr std::uint32_t kShallowWalk = 64;
    enum class Walk : std::uint8_t { whole, too_deep, failed };

    // Appends the tree's links in order, with room for `room` waiting ones;
    // anything but a whole walk leaves nothing held.
    Walk walk(Node*& root, const Keys& keys, Node*** waiting, std::uint32_t room) noexcept {
        drop();
        std::uint32_t depth = 0;
        for (Node** at = &root;;) {
            for (; *at != nullptr; at = &(*at)->left) {
                if (depth == room) {
                    drop();
                    return Walk::too_deep;
                }
                waiting[depth++] = at;
            }
            if (depth == 0) {
                return Walk::whole;
            }
            at = waiting[--depth];
            if (!append(keys, at)) {
                drop();
                return Walk::failed;
            }
            at = &(*at)->right;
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
            put(leaf, 0, LeafEntry{keys.kept((*link)->value), link});
            root_ = leaf;
            size_ = 1;
            return true;
        }
        Spot s;
        void* at = root_;
        for (std::uint32_t level = 0; level < height_; ++level) {
            auto* inner = static_cast<Inner*>(at);
            s.path_[level] = {inner, inner->count - 1};
            at = inner->children[inner->count - 1];
        }
        s.height_ = height_;
        s.leaf_ = static_cast<Leaf*>(at);
        s.pos_ = s.leaf_->count;
        return insert(s, keys, link);
    }

    // Frees a subtree; the recursion is as deep as the index is high.
    static void release(void* node, std::uint32_t height) noexcept {
        if (height > 0) {
            auto* inner = static_cast<Inner*>(node);
            for (std::uint32_t i = 0; i < inner->count; ++i) {
                release(inner->children[i], height - 1);
            }
        }
        memory::release(node);
    }

    void* root_ = nullptr;      // a Leaf when height_ is 0, else an Inner
    std::uint32_t height_ = 0;  // inner levels
    std::uint32_t size_ = 0;
};

}  // namespace sorvel
