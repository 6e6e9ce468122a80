#include "collections/collections.hpp"

#include <cstring>
#include <new>
#include <utility>

namespace sorvel {
namespace {

// A new node for a value, or null when memory ran out.
template <class V>
TreeNode<V>* make_node(V value) noexcept {
    void* block = memory::allocate(sizeof(TreeNode<V>));
    if (block == nullptr) {
        return nullptr;
    }
    auto* node = new (block) TreeNode<V>();
    node->value = value;
    return node;
}

// The characters follow the node in the same block; the node owns them, and
// one release frees both.
StringNode* make_node(const char* value) noexcept {
    const std::size_t length = std::strlen(value);
    void* block = memory::allocate(sizeof(StringNode) + length + 1);
    if (block == nullptr) {
        return nullptr;
    }
    auto* node = new (block) StringNode();
    char* copy = reinterpret_cast<char*>(node + 1);
    std::memcpy(copy, value, length + 1);
    node->value = copy;
    return node;
}

// Keeps a collection's tree, side index and insertion index in step: every
// node is attached and detached here, and all three follow at once.
template <class V>
class Keeper {
public:
    using Node = TreeNode<V>;
    using Side = typename Collection<V>::Side;
    using Spot = typename Side::Spot;
    using Steps = TreeSteps<Node>;
    using Key = Param<V>;

    explicit Keeper(const Collection<V>& c) noexcept : c_(c) {}

    // Through the index, without touching the tree.
    [[nodiscard]] bool contains(Key key) const noexcept {
        if (indexed()) {
            Spot spot;
            side().find(c_.keys, c_.keys.probe(key), spot);
            return spot.held();
        }
        return held(key) != nullptr;
    }

    [[nodiscard]] std::int32_t position(Key key) const noexcept {
        if (c_.index == nullptr || c_.index->empty()) {
            return -1;
        }
        const Node* node = held(key);
        return node == nullptr ? -1 : c_.index->position_of(node);
    }

    // Leaf insertion.
    bool add(Key key) noexcept {
        if (indexed()) {
            return add_indexed(key);
        }
        std::uint32_t depth = 0;
        Node** link = Steps::descend(c_.root, key, c_.keys, depth);
        Node* node = *link == nullptr ? make(key) : nullptr;
        if (node == nullptr) {
            return false;
        }
        attach(link, node);
        consider_index(depth + 1);
        return true;
    }

    // Removal by re-insertion, in its resulting shape: the left subtree takes
    // the node's place, the right one hangs below the left one's largest node.
    bool remove(Key key) noexcept {
        if (indexed()) {
            return remove_indexed(key);
        }
        std::uint32_t depth = 0;
        Node** link = Steps::descend(c_.root, key, c_.keys, depth);
        Node* removed = *link;
        if (removed == nullptr) {
            return false;
        }
        Node* below =
            removed->left != nullptr && removed->right != nullptr ? Steps::largest(removed->left, depth) : nullptr;
        Steps::detach(link, below);
        forget(removed);
        consider_index(depth + 1);
        return true;
    }

    void clear() noexcept {
        c_.count = 0;
        if (c_.side != nullptr) {
            side().drop();
            c_.side->policy.reset();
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
    [[nodiscard]] bool indexed() const noexcept { return c_.side != nullptr && side().built(); }
    [[nodiscard]] Side& side() const noexcept { return c_.side->index; }

    // The node holding key, or null. Queries never build the index.
    [[nodiscard]] const Node* held(Key key) const noexcept {
        if (indexed()) {
            Spot spot;
            side().find(c_.keys, c_.keys.probe(key), spot);
            return spot.held() ? *side().link(spot) : nullptr;
        }
        std::uint32_t depth = 0;
        return *Steps::descend(c_.root, key, c_.keys, depth);
    }

    bool add_indexed(Key key) noexcept {
        Spot spot;
        side().find(c_.keys, c_.keys.probe(key), spot);
        if (spot.held()) {
            return false;
        }
        // The smaller neighbour's node decides where the new one hangs: it is
        // fetched while the node is made.
        if (Node** below = side().below(spot)) {
            __builtin_prefetch(*below);
        }
        Node* node = make(key);
        if (node == nullptr) {
            return false;
        }
        Node** link = hanging_place(spot);
        attach(link, node);
        if (!side().insert(spot, c_.keys, link)) {
            give_up();
        }
        return true;
    }

    bool remove_indexed(Key key) noexcept {
        Spot spot;
        side().find(c_.keys, c_.keys.probe(key), spot);
        if (!spot.held()) {
            return false;
        }
        Node** link = side().link(spot);
        Node* removed = *link;
        Node* below = predecessor(spot, removed);
        side().erase(c_.keys, spot, [&] {
            Steps::detach(link, below);
            return std::pair{link, below != nullptr ? &below->right : link};
        });
        forget(removed);
        if (c_.side->policy.drop_at(c_.count)) {
            side().drop();
        }
        return true;
    }

    // For a node with two children, the largest node of its left subtree:
    // the index's smaller neighbour, which such a node always has.
    Node* predecessor(const Spot& spot, Node* node) const noexcept {
        if (node->left == nullptr || node->right == nullptr) {
            return nullptr;
        }
        Node** smaller = side().below(spot);
        std::uint32_t passed = 0;
        return smaller != nullptr ? *smaller : Steps::largest(node->left, passed);
    }

    // The node for a new value, made only once the insertion index has room
    // for it, so that a failure leaves everything as it was.
    Node* make(Key key) noexcept {
        if (c_.index != nullptr && !c_.index->reserve_one()) {
            return nullptr;
        }
        Node* node = make_node(key);
        // An index that got its first block for this value gives it back.
        if (node == nullptr && c_.index != nullptr && c_.index->empty()) {
            c_.index->clear();
        }
        return node;
    }

    // A new value hangs from its predecessor's right link or, when that is
    // taken, from its successor's left link: whichever of the two lies below
    // the other.
    Node** hanging_place(const Spot& spot) const noexcept {
        Node** below = side().below(spot);
        if (below != nullptr && (*below)->right == nullptr) {
            return &(*below)->right;
        }
        Node** above = side().above(spot);
        return above == nullptr ? &c_.root : &(*above)->left;
    }

    void attach(Node** link, Node* node) noexcept {
        node->left = nullptr;
        node->right = nullptr;
        node->slot = 0;
        *link = node;
        if (c_.index != nullptr) {
            c_.index->append(node);
        }
        ++c_.count;
    }

    // The last step of a removal, once the node is out of the tree.
    void forget(Node* removed) noexcept {
        if (c_.index != nullptr) {
            c_.index->erase(removed);
        }
        memory::release(removed);
        --c_.count;
    }

    // After a plain descent of `passed` nodes: a collection this large, or
    // this deep, gets its index.
    void consider_index(std::uint32_t passed) noexcept {
        if (c_.side != nullptr && c_.side->policy.build_after(c_.count, passed) &&
            !side().build(c_.root, c_.count, c_.keys)) {
            give_up();
        }
    }

    // Memory ran out for the index: plain descents for a while.
    void give_up() noexcept {
        side().drop();
        c_.side->policy.failed(c_.count);
    }

    const Collection<V>& c_;
};

}  // namespace

template <class V>
bool contains(Collection<V> c, Param<V> value) noexcept {
    return c.keys.accepts(value) && Keeper<V>(c).contains(value);
}

template <class V>
bool add(Collection<V> c, Param<V> value) noexcept {
    return c.keys.accepts(value) && Keeper<V>(c).add(value);
}

template <class V>
bool remove(Collection<V> c, Param<V> value) noexcept {
    return c.keys.accepts(value) && Keeper<V>(c).remove(value);
}

template <class V>
void clear(Collection<V> c) noexcept {
    Keeper<V>(c).clear();
}

template <class V>
void free_tree(TreeNode<V>* root) noexcept {
    Keeper<V>::free_nodes(root);
}

template <class V>
std::int32_t position_of(Collection<V> c, Param<V> value) noexcept {
    return c.keys.accepts(value) ? Keeper<V>(c).position(value) : -1;
}

// The three value types' instances, which the other files call.
#define SORVEL_COLLECTION_INSTANCES(V)                           \
    template bool contains<V>(Collection<V>, Param<V>) noexcept; \
    template bool add<V>(Collection<V>, Param<V>) noexcept;      \
    template bool remove<V>(Collection<V>, Param<V>) noexcept;   \
    template void clear<V>(Collection<V>) noexcept;              \
    template void free_tree<V>(TreeNode<V>*) noexcept;           \
    template std::int32_t position_of<V>(Collection<V>, Param<V>) noexcept;
SORVEL_COLLECTION_INSTANCES(std::int32_t)
SORVEL_COLLECTION_INSTANCES(float)
SORVEL_COLLECTION_INSTANCES(char*)
#undef SORVEL_COLLECTION_INSTANCES

}  // namespace sorvel
