#include "model.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <utility>
#include <vector>

namespace sorvel::test::model {
namespace {

using Op = catalogue::Operation;

[[noreturn]] void model_bug(const char* what) {
    std::fprintf(stderr, "fuzz model: %s\n", what);
    std::abort();
}

// Signs of comparing a with b: numbers (never a NaN), and strings under the
// case option.
struct Order {
    bool case_sensitive;

    template <class T>
    int operator()(T a, T b) const {
        return a < b ? -1 : a > b ? 1 : 0;
    }
    int operator()(const std::string& a, const std::string& b) const {
        for (std::size_t i = 0;; ++i) {
            const unsigned x = fold(i < a.size() ? static_cast<unsigned char>(a[i]) : 0U);
            const unsigned y = fold(i < b.size() ? static_cast<unsigned char>(b[i]) : 0U);
            if (x != y || x == 0) {
                return x < y ? -1 : x > y ? 1 : 0;
            }
        }
    }
    // ASCII letters in lower case, unless strings are case-sensitive.
    unsigned fold(unsigned c) const { return !case_sensitive && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
};

// The link that holds v's node, walking down from the root, or the null
// link where v would hang.
template <class C, class V, class Compare>
auto* link_to(C& c, const V& v, Compare compare) {
    auto* link = &c.root;
    while (*link != kNone) {
        const int sign = compare(v, c.at(*link).value);
        if (sign == 0) {
            break;
        }
        link = sign > 0 ? &c.at(*link).right : &c.at(*link).left;
    }
    return link;
}

// Leaf insertion; a duplicate changes nothing.
template <class V, class Compare>
void tree_add(Collection<V>& c, const V& p, bool indexed, Compare compare) {
    int* link = link_to(c, p, compare);
    if (*link != kNone) {
        return;
    }
    const auto fresh = static_cast<int>(c.nodes.size());
    *link = fresh;  // before the node is made, which may move the link
    c.nodes.push_back(Node<V>{p, kNone, kNone});
    c.count += 1;
    if (indexed) {
        c.index.push_back(fresh);
    }
}

// Hangs the whole subtree rooted at `subtree` on the null link met when
// walking down from the root, comparing only the subtree's root value.
template <class V, class Compare>
void hang(Collection<V>& c, int subtree, Compare compare) {
    int* link = link_to(c, c.at(subtree).value, compare);
    if (*link != kNone) {
        model_bug("a re-inserted subtree met its own value");
    }
    *link = subtree;
}

// The node leaves its link; its left subtree and then its right are hung
// again from the root: the left takes its place, the right goes under the
// left's largest node.
template <class V, class Compare>
void tree_remove(Collection<V>& c, const V& p, Compare compare) {
    int* link = link_to(c, p, compare);
    const int removed = *link;
    if (removed == kNone) {
        return;
    }
    *link = kNone;
    c.count -= 1;
    for (const int subtree : {c.at(removed).left, c.at(removed).right}) {
        if (subtree != kNone) {
            hang(c, subtree, compare);
        }
    }
    c.at(removed).left = kNone;
    c.at(removed).right = kNone;
    std::erase(c.index, removed);
    // The slot stays behind, unreachable; it is never handed out again.
}

// Random path selection: one draw per visited node, its lowest bit choosing
// right (1) or left (0), until a null link; then, when more than one node was
// visited, one more draw picks the node at depth k + 1 of the walked path.
template <class V>
V random_path(const Collection<V>& c, Draws& draws) {
    std::vector<int> path;
    for (int at = c.root; at != kNone; at = (draws.next() & 1) == 1 ? c.at(at).right : c.at(at).left) {
        path.push_back(at);
    }
    if (path.size() <= 1) {
        return path.empty() ? V{} : c.at(c.root).value;
    }
    const std::size_t k = static_cast<std::size_t>(draws.next() & 0x7FFF) % (path.size() - 1);
    return c.at(path[k + 1]).value;
}

// The index scanned from position 0 for the first value equal to v (-0.0
// finds +0.0).
template <class V, class Compare>
std::int32_t index_of(const Collection<V>& c, const V& v, Compare compare) {
    const auto found =
        std::find_if(c.index.begin(), c.index.end(), [&](int slot) { return compare(c.at(slot).value, v) == 0; });
    return found == c.index.end() ? -1 : static_cast<std::int32_t>(found - c.index.begin());
}

// Each link with the depth of the node it holds; null links count nothing.
template <class V>
std::size_t tree_height(const Collection<V>& c) {
    std::size_t highest = 0;
    std::vector<std::pair<int, std::size_t>> pending{{c.root, 1}};
    while (!pending.empty()) {
        const auto [at, depth] = pending.back();
        pending.pop_back();
        if (at != kNone) {
            highest = std::max(highest, depth);
            pending.emplace_back(c.at(at).left, depth + 1);
            pending.emplace_back(c.at(at).right, depth + 1);
        }
    }
    return highest;
}

}  // namespace

int Draws::next() {
    if (used_ >= values_.size()) {
        model_bug("more draws were needed than were scripted");
    }
    return values_[used_++];
}

Instance::Instance(std::int32_t case_word, std::int32_t index_word) : case_word_(case_word), index_word_(index_word) {}

void Instance::change(Op op, Set set, const Value& v) {
    with_set(set, [&](auto s) {
        auto& c = std::get<s.index>(collections_);
        const auto k = s.held(v);
        if (op == Op::clear) {
            c = {};
        } else if (k && op == Op::add) {
            tree_add(c, *k, indexed(), Order{case_sensitive()});
        } else if (k && op == Op::remove) {
            tree_remove(c, *k, Order{case_sensitive()});
        }
    });
}

void Instance::load(const std::optional<std::string>& file, std::int32_t balance, Draws& draws,
                    std::optional<std::size_t> left_out) {
    if (!file) {
        return;
    }
    std::vector<std::string> lines = split_lines(*file);
    std::size_t adds = 0;
    const auto add_line = [&](const std::string& line) {
        if (adds++ != left_out) {
            change(Op::add, Set::strings, {0, 0, line});
        }
    };
    if (balance == 0) {
        for (const std::string& line : lines) {
            add_line(line);
        }
        return;
    }
    // The lines not yet added, in file order: a list whose gap closes. It
    // holds line numbers, so that closing the gap moves no strings.
    std::vector<std::size_t> left(lines.size());
    std::iota(left.begin(), left.end(), std::size_t{0});
    while (!left.empty()) {
        const std::size_t k = static_cast<std::size_t>(draws.next() & 0x7FFF) % left.size();
        const std::size_t line = left[k];
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
        add_line(lines[line]);
    }
}

std::int32_t Instance::size(Set set) const {
    return with_set(set, [this](auto s) { return collection(s).count; });
}

Value Instance::query(Op op, Set set, const Value& v, Draws& draws) const {
    return with_set(set, [&](auto s) {
        const auto& c = collection(s);
        const auto k = s.held(v);
        switch (op) {
            case Op::contains: return Integers::value(k && *link_to(c, *k, Order{case_sensitive()}) != kNone ? 1 : 0);
            case Op::size: return Integers::value(c.count);
            case Op::random: return s.value(random_path(c, draws));
            case Op::index_of: return Integers::value(k && indexed() ? index_of(c, *k, Order{case_sensitive()}) : -1);
            default: return at(set, v.integer);
        }
    });
}

Value Instance::at(Set set, std::int32_t position) const {
    return with_set(set, [&](auto s) {
        const auto& c = collection(s);
        const bool held = indexed() && position >= 0 && static_cast<std::size_t>(position) < c.index.size();
        return s.value(held ? c.at(c.index[static_cast<std::size_t>(position)]).value : typename decltype(s)::Held{});
    });
}

std::size_t Instance::height(Set set) const {
    return with_set(set, [this](auto s) { return tree_height(collection(s)); });
}

std::vector<std::string> split_lines(const std::string& bytes) {
    std::vector<std::string> lines(1);  // the last one still open
    for (const char byte : bytes) {
        if (byte != '\n' && byte != '\r') {
            lines.back().push_back(byte);
        } else if (!lines.back().empty()) {
            lines.emplace_back();
        }
    }
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

}  // namespace sorvel::test::model
