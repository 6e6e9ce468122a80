// A reference model of one object instance, written for plainness rather
// than speed: every step is done the long way, exactly as the behaviour is
// described (removal re-inserts the detached subtrees by walking down from
// the root, the insertion index is a vector scanned from the front, balanced
// loading erases from a vector counted from the front). It shares no code
// with the library, so the fuzzer can hold one against the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/catalogue.hpp"
#include "value_sets.hpp"

namespace sorvel::test::model {

// Scripted draws of the runtime generator, in the order they are used.
class Draws {
public:
    explicit Draws(std::vector<int> values) : values_(std::move(values)) {}
    int next();  // aborts when the script is too short: a bug of the caller
    std::size_t used() const { return used_; }

private:
    std::vector<int> values_;
    std::size_t used_ = 0;
};

// Nodes live in a vector and are named by their slot; a removed node's slot
// is never handed out again until the collection is cleared, so a slot is a
// node's identity for the insertion index.
inline constexpr int kNone = -1;

template <class V>
struct Node {
    V value{};
    int left = kNone;
    int right = kNone;
};

template <class V>
struct Collection {
    std::vector<Node<V>> nodes;
    int root = kNone;
    std::int32_t count = 0;
    std::vector<int> index;  // slots, in the order of successful adds

    const Node<V>& at(int slot) const { return nodes[static_cast<std::size_t>(slot)]; }
    Node<V>& at(int slot) { return nodes[static_cast<std::size_t>(slot)]; }
};

class Instance {
public:
    Instance(std::int32_t case_word, std::int32_t index_word);

    std::int32_t case_word() const { return case_word_; }
    std::int32_t index_word() const { return index_word_; }
    bool case_sensitive() const { return case_word_ == 1; }
    bool indexed() const { return index_word_ == 1 && indexes_; }
    // Creation could not have its indexes: the option reads on, the instance
    // behaves as with it off.
    void lose_indexes() { indexes_ = false; }

    // The events, by operation on a set. A NaN and a null string are never
    // held, added or removed.
    // Add, Remove or Clear.
    void change(catalogue::Operation op, Set set, const Value& v);
    // What a condition or an expression gives: a truth as 1 or 0, a count,
    // a position (-1 for a value not found), or a value (zero for a
    // position out of range or an empty set).
    Value query(catalogue::Operation op, Set set, const Value& v, Draws& draws) const;
    // `file` is the file's bytes, or nullopt when it cannot be opened.
    // `left_out`: the number (from 0) of a line whose add is left out, as
    // when memory runs out for that one line.
    void load(const std::optional<std::string>& file, std::int32_t balance, Draws& draws,
              std::optional<std::size_t> left_out = std::nullopt);
    std::int32_t size(Set set) const;
    Value at(Set set, std::int32_t position) const;

    // A set's tree and index, for comparing shapes.
    template <class S>
    const Collection<typename S::Held>& collection(S /*set*/) const {
        return std::get<S::index>(collections_);
    }

    // Number of nodes on the longest root-to-leaf path (0 when empty), so a
    // caller knows how many draws a random element can need.
    std::size_t height(Set set) const;

private:
    std::int32_t case_word_;
    std::int32_t index_word_;
    bool indexes_ = true;
    std::tuple<Collection<std::int32_t>, Collection<float>, Collection<std::string>> collections_;  // by set
};

// Line splitting of Load From File: CR and LF end lines, empty lines vanish,
// a last line needs no terminator. Lines keep any zero bytes they hold.
std::vector<std::string> split_lines(const std::string& bytes);

}  // namespace sorvel::test::model
