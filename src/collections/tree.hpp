// The tree model shared by the three collections: a plain binary search tree
// that is never rebalanced. The steps are written once, parameterised by the
// value type and an order, and never allocate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvel {

namespace detail {
// value, left, right sit where a host reading nodes expects them: the value
// first, then the two links, each a word apart. The node's slot in the
// insertion index fills the padding after a 4-byte value on 64-bit builds and
// trails otherwise, so it costs no extra bytes where it can be helped.
template <class V, bool InPadding = (sizeof(V) == 4 && sizeof(void*) == 8)>
struct NodeFields;

template <class V>
struct NodeFields<V, true> {
    V value;
    std::uint32_t slot;
    NodeFields* left;
    NodeFields* right;
};

template <class V>
struct NodeFields<V, false> {
    V value;
    NodeFields* left;
    NodeFields* right;
    std::uint32_t slot;
};
}  // namespace detail

// One element of a collection. `slot` is the node's place in its collection's
// insertion index, while one is kept: it follows the order of the Adds, but
// is renumbered when the index packs its empty slots.
template <class V>
using TreeNode = detail::NodeFields<V>;

// An order gives the sign of comparing a key with a held value:
// positive when the key is larger, negative when smaller, zero when equal.
// Orders of keys compared in a few instructions (kExact) also answer
// `equal` and `larger` apart.
template <class Node>
struct TreeSteps {
    // Descent: the link that points at the node equal to key, or the null
    // link where key would hang as a new leaf. `depth` counts the nodes passed.
    template <class Key, class Order>
    static Node** descend(Node*& root, const Key& key, const Order& order, std::uint32_t& depth) noexcept {
        if constexpr (Order::kExact) {
            return descend_by_moves<Order>(root, key, depth);
        } else {
            Node** link = &root;
            depth = 0;
            while (*link != nullptr) {
                const int c = order(key, (*link)->value);
                if (c == 0) {
                    break;
                }
                ++depth;
                link = c > 0 ? &(*link)->right : &(*link)->left;
            }
            return link;
        }
    }

    // The same for keys compared in a few instructions. Both children are
    // read with the value and one is picked by a conditional move: a branch
    // would be mispredicted at every other node of a random search, and the
    // next node is then one read away, not two. (A long comparison, of
    // strings, keeps the branch, whose guess starts the next node's reads
    // before the comparison ends.)
    template <class Order, class Key>
    static Node** descend_by_moves(Node*& root, const Key& key, std::uint32_t& depth) noexcept {
        Node* parent = nullptr;
        bool larger = false;
        depth = 0;
        for (Node* node = root; node != nullptr; ++depth) {
            Node* left = node->left;
            Node* right = node->right;
            if (Order::equal(key, node->value)) {
                break;
            }
            parent = node;
            larger = Order::larger(key, node->value);
            node = pick(larger, left, right);
        }
        if (parent == nullptr) {
            return &root;
        }
        return larger ? &parent->right : &parent->left;
    }

    // `larger` ? right : left without a branch. Compilers choose a
    // conditional move by themselves on some targets and a branch on others;
    // on x86 it is written out.
    static Node* pick(bool larger, Node* left, Node* right) noexcept {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
        asm("testb %1, %1\n\tcmovne %2, %0" : "+r"(left) : "q"(larger), "r"(right) : "cc");
        return left;
#else
        return larger ? right : left;
#endif
    }

    // The largest node of a subtree: the end of its right spine. `depth`
    // counts on the nodes passed.
    static Node* largest(Node* node, std::uint32_t& depth) noexcept {
        while (node->right != nullptr) {
            node = node->right;
            ++depth;
        }
        return node;
    }

    // Removal by re-insertion, detaching the node that *link points at.
    // Re-inserting the left subtree from the root ends at this same link, and
    // re-inserting the right subtree then runs down the left subtree's right
    // spine, so both are hung there directly: same shape, no walk from the
    // root. `below` is the largest node of the left subtree when both exist.
    static Node* detach(Node** link, Node* below) noexcept {
        Node* removed = *link;
        if (removed->left != nullptr) {
            *link = removed->left;
            if (removed->right != nullptr) {
                below->right = removed->right;
            }
        } else {
            *link = removed->right;
        }
        removed->left = nullptr;
        removed->right = nullptr;
        return removed;
    }

    // Frees every node below and including root, in linear time and constant
    // stack: a left child is rotated up until the node at hand has none.
    template <class Dispose>
    static void dispose_all(Node* root, Dispose&& dispose) noexcept {
        while (root != nullptr) {
            if (Node* left = root->left) {
                root->left = left->right;
                left->right = root;
                root = left;
            } else {
                Node* next = root->right;
                dispose(root);
                root = next;
            }
        }
    }
};

}  // namespace sorvel
