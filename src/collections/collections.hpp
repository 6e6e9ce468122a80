// The three ordered sets of an instance, as views over the fields that hold
// them: a root, a count and, when "Use Indicies" is on, an insertion index.
// Every change is all or nothing: when memory runs out, count, tree and index
// stay exactly as they were.
#pragma once

#include <cstdint>

#include "collections/index_policy.hpp"
#include "collections/insertion_index.hpp"
#include "collections/keys.hpp"
#include "collections/memory.hpp"
#include "collections/side_index.hpp"
#include "collections/tree.hpp"

namespace sorvel {

using IntegerNode = TreeNode<std::int32_t>;
using FloatNode = TreeNode<float>;
using StringNode = TreeNode<char*>;

// The side index of a value type, at the sizes its keys call for.
template <class V>
using SideIndexOf = SideIndex<TreeNode<V>, typename KeysFor<V>::type,
                              side_sizes<typename KeysFor<V>::type::Kept, KeysFor<V>::type::kExact>().leaf,
                              side_sizes<typename KeysFor<V>::type::Kept, KeysFor<V>::type::kExact>().inner>;

// A view of one collection's fields, with the keys that order it (for
// strings, the instance's case option). The side index is the instance's; a
// view without it descends plainly whatever the depth.
template <class V>
struct Collection {
    using Node = TreeNode<V>;
    using Index = InsertionIndex<Node>;
    using Keys = typename KeysFor<V>::type;
    using Side = SideIndexOf<V>;
    Node*& root;
    std::int32_t& count;
    Index* index;  // null when the collection keeps no index
    Indexing<Side>* side = nullptr;
    Keys keys = {};
};

using IntegerCollection = Collection<std::int32_t>;
using FloatCollection = Collection<float>;
using StringCollection = Collection<char*>;

// A value as operations take it: an integer, a float or a string to copy.
template <class V>
using Param = typename KeysFor<V>::type::Param;

// Conditions and actions. Defined for the three value types, whose keys
// refuse NaN and null strings: nothing holds them.
template <class V>
bool contains(Collection<V> c, Param<V> value) noexcept;
// Gives true when the value was stored: false for a duplicate, a refused
// value, or when memory ran out.
template <class V>
bool add(Collection<V> c, Param<V> value) noexcept;
template <class V>
bool remove(Collection<V> c, Param<V> value) noexcept;
template <class V>
void clear(Collection<V> c) noexcept;
// Frees a tree that no collection holds any more.
template <class V>
void free_tree(TreeNode<V>* root) noexcept;

// The string operations Load From File shares with the handlers.
inline constexpr auto& AddStringValue = add<char*>;
inline constexpr auto& FreeStringTree = free_tree<char*>;

// Index objects, created and destroyed through the library's allocator.
template <class Node>
InsertionIndex<Node>* create_index() noexcept {
    void* block = memory::allocate(sizeof(InsertionIndex<Node>));
    return block == nullptr ? nullptr : new (block) InsertionIndex<Node>();
}

template <class Node>
void destroy_index(InsertionIndex<Node>* index) noexcept {
    if (index != nullptr) {
        index->~InsertionIndex<Node>();
        memory::release(index);
    }
}

// Queries. Positions count successful Adds from 0, in insertion order.
template <class V>
std::int32_t position_of(Collection<V> c, Param<V> value) noexcept;

template <class V>
const TreeNode<V>* node_at(Collection<V> c, std::int32_t position) noexcept {
    if (c.index == nullptr || position < 0 || static_cast<std::uint32_t>(position) >= c.index->size()) {
        return nullptr;
    }
    return c.index->at(static_cast<std::uint32_t>(position));
}

// Instance storage for the side indexes of the three collections.
struct SideIndexes {
    Indexing<IntegerCollection::Side> integers;
    Indexing<FloatCollection::Side> floats;
    Indexing<StringCollection::Side> strings;
};

}  // namespace sorvel
