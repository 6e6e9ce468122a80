#include "collections/collections.hpp"

#include <array>
#include <cmath>
#include <new>
#include <type_traits>

namespace sorvel {
namespace {

#ifdef SORVEL_SMALL_CONSTANTS
// Test builds index small collections, so that the fuzzer's inputs reach the
// index as well as plain descents and the builds in between.
constexpr std::int32_t kIndexedFrom = 8;
constexpr std::uint32_t descent_bound(std::int32_t /*count*/) noexcept {
    return 2;
}
#else
// From this many values on, a collection keeps its index: searches through
// it are faster than plain descents at every size, and from here a leaf of
// the index costs no more than 8 bytes per value. An index falls away again
// below a quarter of this, unless the tree is deep.
constexpr std::int32_t kIndexedFrom = 64;
// The depth past which a smaller collection gets its index all the same.
// Random trees stay near 1.39 log2 n deep on average and below 3 log2 n at
// worst, so they never reach it; degenerate shapes do.
constexpr std::uint32_t descent_bound(std::int32_t count) noexcept {
    return 3 * static_cast<std::uint32_t>(std::bit_width(static_cast<std::uint32_t>(count))) + 8;
}
#endif

// Keeps a collection's tree, side index and insertion index in step: every
// node is attached and detached here, and all three follow at once.
template <class V>
class Keeper {
public:
    using Node = TreeNode<V>;
    using Keys = typename Collection<V>::Keys;
    using Side = typename Collection<V>::Side;
    using Spot = typename Side::Spot;
    using Steps = TreeSteps<Node>;

    Keeper(const Collection<V>& c, const Keys& keys) noexcept : c_(c), keys_(keys) {}

    // Through the index, without touching the tree.
    template <class Key>
    [[nodiscard]] bool contains(const Key& key) const noexcept {
        if (indexed()) {
            return c_.side->find(keys_, keys_.probe(key)).held;
        }
        return held(key) != nullptr;
    }

    template <class Key>
    [[nodiscard]] std::int32_t position(const Key& key) const noexcept {
        if (c_.index == nullptr || c_.index->empty()) {
            return -1;
        }
        const Node* node = held(key);
        return node == nullptr ? -1 : c_.index->position_of(node);
    }

    // Leaf insertion. The node is made only once the value is known to be
    // new and the index has room, so a failure leaves everything as it was.
    template <class Key, class Make>
    bool add(const Key& key, Make&& make) noexcept {
        Node** link = nullptr;
        std::uint32_t depth = 0;
        Spot spot;
        const bool indexed = this->indexed();
        if (indexed) {
            c_.side->find(keys_, keys_.probe(key), spot);
            if (spot.held) {
                return false;
            }
            // The smaller neighbour's node decides where the new one hangs:
            // it is fetched while the node is made.
            if (Node** below = c_.side->below(spot)) {
                __builtin_prefetch(*below);
            }
        } else {
            link = Steps::descend(c_.root, key, keys_, depth);
            if (*link != nullptr) {
                return false;
            }
        }
        if (c_.index != nullptr && !c_.index->reserve_one()) {
            return false;
        }
        Node* node = make();
        if (node == nullptr) {
            // An index that got its first block for this value gives it back.
            if (c_.index != nullptr && c_.index->empty()) {
                c_.index->clear();
            }
            return false;
        }
        if (indexed) {
            link = hanging_place(spot);
        }
        attach(link, node, indexed ? &spot : nullptr);
        if (!indexed) {
            consider_index(depth + 1);
        }
        return true;
    }

    // Removal by re-insertion, in its resulting shape: the left subtree takes
    // the node's place, the right one hangs below the left one's largest node.
    template <class Key>
    bool remove(const Key& key) noexcept {
        if (indexed()) {
            const auto probe = keys_.probe(key);
            const Spot spot = c_.side->find(keys_, probe);
            if (!spot.held) {
                return false;
            }
            Node** link = c_.side->link(spot);
            Node* below = nullptr;
            if ((*link)->left != nullptr && (*link)->right != nullptr) {
                // The largest smaller value: the index's neighbour, which a
                // node with a left subtree always has.
                Node** smaller = c_.side->below(spot);
                std::uint32_t passed = 0;
                below = smaller != nullptr ? *smaller : Steps::largest((*link)->left, passed);
            }
            detach(link, below, &spot, probe);
            if (c_.count < kIndexedFrom / 4) {
                c_.side->drop();
            }
            return true;
        }
        std::uint32_t depth = 0;
        Node** link = Steps::descend(c_.root, key, keys_, depth);
        if (*link == nullptr) {
            return false;
        }
        Node* below = nullptr;
        if ((*link)->left != nullptr && (*link)->right != nullptr) {
            below = Steps::largest((*link)->left, depth);
        }
        detach(link, below, nullptr, keys_.probe(key));
        consider_index(depth + 1);
        return true;
    }

    void clear() noexcept {
        c_.count = 0;
        if (c_.side != nullptr) {
            c_.side->reset();
        }
        if (c_.index != nullptr) {
            c_.index->clear();
        }
        Node* root = c_.root;
        c_.root = nullptr;
        free_nodes(root);
    }

    static void free_nodes(Node* root) noexcept {
        Steps::dispose_all(root, [](Node* node) { memory::release(node); });
    }

private:
    [[nodiscard]] bool indexed() const noexcept { return c_.side != nullptr && c_.side->built(); }

    // The node holding key, or null. Queries never build the index.
    template <class Key>
    [[nodiscard]] const Node* held(const Key& key) const noexcept {
        if (indexed()) {
            const Spot spot = c_.side->find(keys_, keys_.probe(key));
            return spot.held ? *c_.side->link(spot) : nullptr;
        }
        std::uint32_t depth = 0;
        return *Steps::descend(c_.root, key, keys_, depth);
    }

    // A new value hangs from its predecessor's right link or, when that is
    // taken, from its successor's left link: whichever of the two lies
    // below the other.
    Node** hanging_place(const Spot& spot) const noexcept {
        Node** below = c_.side->below(spot);
        if (below != nullptr && (*below)->right == nullptr) {
            return &(*below)->right;
        }
        Node** above = c_.side->above(spot);
        return above == nullptr ? &c_.root : &(*above)->left;
    }

    void attach(Node** link, Node* node, const Spot* spot) noexcept {
        node->left = nullptr;
        node->right = nullptr;
        node->slot = 0;
        *link = node;
        if (c_.index != nullptr) {
            c_.index->append(node);
        }
        ++c_.count;
        if (spot != nullptr && !c_.side->insert(*spot, keys_, link)) {
            c_.side->give_up(c_.count);
        }
    }

    // `below` is the largest node of the left subtree when both subtrees
    // exist. The removed node's children are the only nodes that change
    // their link.
    template <class Probe>
    void detach(Node** link, Node* below, const Spot* spot, const Probe& probe) noexcept {
        Node* removed = *link;
        if (spot != nullptr) {
            // The children's entries are found while every link still leads
            // to its node, and written once the tree has changed.
            Node*** smaller =
                removed->left == nullptr ? nullptr : c_.side->entry(keys_, keys_.probe(removed->left->value), *spot);
            Node*** larger =
                removed->right == nullptr ? nullptr : c_.side->entry(keys_, keys_.probe(removed->right->value), *spot);
            Steps::detach(link, below);
            if (smaller != nullptr) {
                *smaller = link;
            }
            if (larger != nullptr) {
                *larger = smaller != nullptr ? &below->right : link;
            }
            c_.side->erase(*spot);
            if (spot->separator) {
                c_.side->replace_separator(keys_, probe);
            }
        } else {
            Steps::detach(link, below);
        }
        if (c_.index != nullptr) {
            c_.index->erase(removed);
        }
        // A string's characters share the node's block, so one release frees both.
        memory::release(removed);
        --c_.count;
    }

    // After a plain descent of `passed` nodes: a collection this large, or
    // this deep, gets its index.
    void consider_index(std::uint32_t passed) noexcept {
        if (c_.side == nullptr || c_.count == 0 || (c_.count < kIndexedFrom && passed <= descent_bound(c_.count) + 1) ||
            !c_.side->may_build(passed)) {
            return;
        }
        if (!c_.side->build(c_.root, c_.count, keys_)) {
            c_.side->give_up(c_.count);
        }
    }

    const Collection<V>& c_;
    Keys keys_;
};

template <class V>
Keeper<V> keeper(const Collection<V>& c, bool case_sensitive = false) noexcept {
    if constexpr (std::is_same_v<V, char*>) {
        return Keeper<V>(c, StringKeys{case_sensitive});
    } else {
        static_cast<void>(case_sensitive);
        return Keeper<V>(c, typename Collection<V>::Keys{});
    }
}

template <class V>
TreeNode<V>* make_number_node(V value) noexcept {
    void* block = memory::allocate(sizeof(TreeNode<V>));
    if (block == nullptr) {
        return nullptr;
    }
    auto* node = new (block) TreeNode<V>();
    node->value = value;
    return node;
}

// 'A'..'Z' folded to 'a'..'z', every other byte as it is.
constexpr auto kFolded = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        table[c] = fold_ascii(static_cast<unsigned char>(c));
    }
    return table;
}();

}  // namespace

int CompareStrings(const char* a, const char* b, bool case_sensitive) noexcept {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    if (case_sensitive) {
        for (;; ++x, ++y) {
            if (*x != *y) {
                return *x < *y ? -1 : 1;
            }
            if (*x == 0) {
                return 0;
            }
        }
    }
    for (;; ++x, ++y) {
        if (*x == *y) {
            if (*x == 0) {
                return 0;
            }
            continue;
        }
        // Only a difference needs folding: equal bytes stay equal.
        const unsigned p = kFolded[*x];
        const unsigned q = kFolded[*y];
        if (p != q) {
            return p < q ? -1 : 1;
        }
    }
}

bool contains(IntegerCollection c, std::int32_t value) noexcept {
    return keeper(c).contains(value);
}

bool contains(FloatCollection c, float value) noexcept {
    return !std::isnan(value) && keeper(c).contains(value);
}

bool contains(StringCollection c, const char* value, bool case_sensitive) noexcept {
    return value != nullptr && keeper(c, case_sensitive).contains(value);
}

bool add(IntegerCollection c, std::int32_t value) noexcept {
    return keeper(c).add(value, [value] { return make_number_node(value); });
}

bool add(FloatCollection c, float value) noexcept {
    return !std::isnan(value) && keeper(c).add(value, [value] { return make_number_node(value); });
}

bool AddStringValue(StringCollection c, const char* value, bool case_sensitive) noexcept {
    if (value == nullptr) {
        return false;
    }
    return keeper(c, case_sensitive).add(value, [value]() -> StringNode* {
        const std::size_t length = std::strlen(value);
        // The characters follow the node in the same block; the node owns them.
        void* block = memory::allocate(sizeof(StringNode) + length + 1);
        if (block == nullptr) {
            return nullptr;
        }
        auto* node = new (block) StringNode();
        char* copy = reinterpret_cast<char*>(node + 1);
        std::memcpy(copy, value, length + 1);
        node->value = copy;
        return node;
    });
}

bool remove(IntegerCollection c, std::int32_t value) noexcept {
    return keeper(c).remove(value);
}

bool remove(FloatCollection c, float value) noexcept {
    return !std::isnan(value) && keeper(c).remove(value);
}

bool remove(StringCollection c, const char* value, bool case_sensitive) noexcept {
    return value != nullptr && keeper(c, case_sensitive).remove(value);
}

void clear(IntegerCollection c) noexcept {
    keeper(c).clear();
}
void clear(FloatCollection c) noexcept {
    keeper(c).clear();
}
void clear(StringCollection c) noexcept {
    keeper(c).clear();
}

void free_tree(IntegerNode* root) noexcept {
    Keeper<std::int32_t>::free_nodes(root);
}
void free_tree(FloatNode* root) noexcept {
    Keeper<float>::free_nodes(root);
}
void FreeStringTree(StringNode* root) noexcept {
    Keeper<char*>::free_nodes(root);
}

std::int32_t position_of(IntegerCollection c, std::int32_t value) noexcept {
    return keeper(c).position(value);
}

std::int32_t position_of(FloatCollection c, float value) noexcept {
    return std::isnan(value) ? -1 : keeper(c).position(value);
}

std::int32_t position_of(StringCollection c, const char* value, bool case_sensitive) noexcept {
    return value == nullptr ? -1 : keeper(c, case_sensitive).position(value);
}

}  // namespace sorvel
